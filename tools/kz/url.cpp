// Parsing and joining HTTP URLs.
#include "url.h"

#include <vector>

namespace kz {
namespace {

// Takes HTTP and HTTPS addresses apart and builds new ones from a base or a redirect. ParseUrl and
// ResolveLocation share ParseAuthorityAndTarget, which checks host and port before it writes to
// the Url. Targets taken from a URL pass through EncodeUnsafe and then RemoveDotSegments, while
// JoinUrl encodes each added segment with the stricter PercentEncode. When a parse or join returns
// false, the caller's Url is unchanged.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The prefix must be given in lower case, since only the text is lowered.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i)
    if (i >= text.size() || Lower(text[i]) != prefix[i]) return false;
  return true;
}

uint16_t DefaultPort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// Bytes a server would not take as they are: controls, space, non-ASCII.
std::string EncodeUnsafe(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // '%' passes through, so escapes already present are not encoded twice: "a b%20c" becomes
    // "a%20b%20c".
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Removes "." and ".." segments from an absolute path (the query is kept as it is).
std::string RemoveDotSegments(const std::string& target) {
  std::size_t queryAt = target.find('?');
  std::string path = target.substr(0, queryAt);
  std::string query = queryAt == std::string::npos ? std::string() : target.substr(queryAt);
  std::vector<std::string> segments;
  // Skips the leading '/', which the target must have.
  std::size_t start = 1;
  bool trailing = false;
  // The "<=" admits the empty segment after a final slash, which keeps that slash: "/a/" yields
  // "a" and "", joined again as "/a/".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    // A last segment of "." or ".." names a folder, so the result must end in '/': "/a/b/.."
    // becomes "/a/".
    trailing = end == path.size() && (segment == "." || segment == "..");
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  if (out.empty() || trailing) out += "/";
  return out + query;
}

// Parses "//authority<rest>" after the scheme.
bool ParseAuthorityAndTarget(const std::string& scheme, const std::string& rest, Url& url) {
  if (rest.compare(0, 2, "//") != 0) return false;
  std::size_t end = rest.find_first_of("/?#", 2);
  std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  std::string target = end == std::string::npos ? std::string() : rest.substr(end);
  if (target.find('#') != std::string::npos) return false;
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  std::string host;
  std::string port;
  if (authority[0] == '[') {
    std::size_t close = authority.find(']');
    // A closing bracket at index 1 means "[]", an empty address.
    if (close == std::string::npos || close == 1) return false;
    host = authority.substr(1, close - 1);
    for (char c : host)
      if (!((c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f') || c == ':' || c == '.'))
        return false;
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    // Splits at the first colon; a second one lands in the port text and fails the digit check.
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (host.empty()) return false;
    for (char& c : host) {
      c = Lower(c);
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
  }
  uint32_t number = DefaultPort(scheme);
  // The test of the last character catches "host:", where a port is announced but empty; that is
  // refused rather than given the default.
  if (!port.empty() || authority.back() == ':') {
    // Five digits make at most 99999, so the sum fits and the range check below can judge it.
    if (port.empty() || port.size() > 5) return false;
    number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  if (target.empty() || target[0] == '?') target = "/" + target;
  url.scheme = scheme;
  url.host = host;
  url.port = static_cast<uint16_t>(number);
  url.target = RemoveDotSegments(EncodeUnsafe(target));
  return true;
}

}  // namespace

std::string Url::Text() const {
  std::string text = scheme + "://";
  // A host name cannot contain ':', so one here means an IPv6 address that needs its brackets
  // back.
  text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != DefaultPort(scheme)) text += ":" + std::to_string(port);
  return text + target;
}

bool ParseUrl(const std::string& text, Url& url) {
  // Cutting after the colon, 5 characters here and 6 for https, leaves the "//" that the helper
  // expects.
  if (StartsWithNoCase(text, "http://"))
    return ParseAuthorityAndTarget("http", text.substr(5), url);
  if (StartsWithNoCase(text, "https://"))
    return ParseAuthorityAndTarget("https", text.substr(6), url);
  return false;
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool JoinUrl(const std::string& base, const std::string& path, Url& url) {
  Url parsed;
  // A base with a query is refused because the appended path would end up inside the query.
  if (!ParseUrl(base, parsed) || parsed.target.find('?') != std::string::npos) return false;
  std::string target = parsed.target;
  while (!target.empty() && target.back() == '/') target.pop_back();
  bool any = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    // Skips empty segments. With base path "/docs/" and path "a b\\c", the target grows from
    // "/docs" to "/docs/a%20b/c".
    if (end > start) {
      target += "/" + PercentEncode(path.substr(start, end - start));
      any = true;
    }
    start = end + 1;
  }
  if (!any) return false;
  parsed.target = target;
  url = parsed;
  return true;
}

bool ResolveLocation(const Url& from, const std::string& location, Url& to) {
  std::string value = location.substr(0, location.find('#'));
  std::size_t first = value.find_first_not_of(" \t");
  // Refusing a blank value here is what lets value[0] be read below.
  if (first == std::string::npos) return false;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  if (StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://"))
    return ParseUrl(value, to);
  // A colon before any '/' or '?' marks a scheme, as in "mailto:x"; the colon in "a/b:c" is part
  // of a path. If neither character occurs, npos is larger than any position and the test still
  // holds.
  if (value.find(':') != std::string::npos && value.find(':') < value.find_first_of("/?"))
    return false;  // another scheme
  if (value.compare(0, 2, "//") == 0) return ParseAuthorityAndTarget(from.scheme, value, to);
  std::string target;
  if (value[0] == '/') {
    target = value;
  } else if (value[0] == '?') {
    // "?b=2" against "/x/y?a=1" gives "/x/y?b=2".
    target = from.target.substr(0, from.target.find('?')) + value;
  } else {
    std::string folder = from.target.substr(0, from.target.find('?'));
    // Keeps everything up to the last slash, so "z" against "/x/y" becomes "/x/z".
    folder = folder.substr(0, folder.rfind('/') + 1);
    target = folder + value;
  }
  // Scheme, host and port carry over. The target was built beforehand, so this branch also works
  // when `to` and `from` are the same object.
  to = from;
  to.target = RemoveDotSegments(EncodeUnsafe(target));
  return true;
}

}  // namespace kz
