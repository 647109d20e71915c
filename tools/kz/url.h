// HTTP and HTTPS addresses: the base URL, the document URL made from it, redirect targets.
#pragma once

#include <cstdint>
#include <string>

namespace kz {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // a name or dotted address; an IPv6 address without its brackets
  uint16_t port = 0;   // the given port, else 80 or 443
  std::string target;  // the path and query, starting with '/'

  bool Secure() const { return scheme == "https"; }
  // scheme://host[:port]target, the port left out when it is the scheme's own.
  std::string Text() const;
};

// Parses an absolute http:// or https:// URL (scheme and host without regard to case). User
// names, fragments, an empty or non-ASCII host and ports outside 1..65535 are refused (false).
bool ParseUrl(const std::string& text, Url& url);

// `text` with every byte other than A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex).
std::string PercentEncode(const std::string& text);

// The URL of the document `path` below `base` (a URL without query): the base path without its
// trailing slashes, then each non-empty segment of `path` (split at '/' and '\') percent-encoded
// after one '/'. False when the base is not a URL, has a query, or `path` has no segment.
bool JoinUrl(const std::string& base, const std::string& path, Url& url);

// The target of a redirect from `from` to the Location value `location`: an absolute URL, one
// without scheme ("//host/..."), an absolute path or a path relative to `from`'s folder; dot
// segments are removed, a fragment dropped, bytes outside printable ASCII percent-encoded.
bool ResolveLocation(const Url& from, const std::string& location, Url& to);

}  // namespace kz
