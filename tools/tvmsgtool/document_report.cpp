// Document checks through the library's XML parser, address parsing, groups and table.
#include "document_report.h"

#include <cstring>
#include <memory>
#include <set>

#include "acquisition/document_limit.h"
#include "acquisition/group_refresh_thread.h"
#include "platform/network.h"
#include "platform/resolver.h"
#include "servergroups/server_endpoint.h"
#include "servergroups/server_group.h"
#include "servergroups/server_group_table.h"
#include "util/decimal.h"
#include "xml/xml_document.h"

namespace tvmsg::tool {
namespace {

// Folds only A to Z, whatever the locale; bytes of UTF-8 sequences pass through unchanged.
std::string AsciiLower(std::string_view view) {
  std::string name(view);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

bool HasDigit(const std::string& text) {
  for (char c : text)
    if (c >= '0' && c <= '9') return true;
  return false;
}

// An element without child elements has depth 1, so <a><b/></a> gives 2; text children do not
// count. The recursion is as deep as the document, which the parser's nesting bound limits.
int Depth(const XmlElement& element) {
  int deepest = 0;
  for (const XmlNode* child : element.children)
    if (child->type == kXmlElement) {
      int d = Depth(*static_cast<const XmlElement*>(child));
      if (d > deepest) deepest = d;
    }
  return deepest + 1;
}

const char* StatusMeaning(int32_t status) {
  switch (status) {
    case 1:
      return "a tag that does not start or end";
    case 2:
      return "an element name that is empty or starts with a digit";
    case 3:
      return "a tag holding only white space";
    case 4:
      return "an attribute without =, without quotes or without its closing quote";
    case 5:
      return "an element whose content or end tag fails, or that nests too deep";
    case 6:
      return "a declaration that does not end";
    case 7:
      return "a declaration attribute that is not well formed";
    case 8:
      return "a comment that does not end, is empty or holds <!--";
    default:
      return "text outside any element";
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Answers text.size() when only white space is left, so callers must test the result before
// indexing with it.
size_t SkipSpace(const std::string& text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// What the parser found where it stopped at the document level, after every node had parsed.
std::string TopLevelFault(const std::string& text, size_t at, bool haveRoot) {
  // The tests run from the end of the text inwards: each index is known to exist before it is
  // read, here for text[at] and two steps on for text[at + 1].
  if (at >= text.size()) return "the text ends before any element";
  if (text[at] != '<') return haveRoot ? "text after the root element" : "text outside any element";
  if (at + 1 >= text.size()) return "a lone < at the end of the text";
  if (text[at + 1] == '?') return "a declaration after the root element";
  if (text[at + 1] == '!')
    return haveRoot ? "a document type declaration after the root element"
                    : "a document type declaration that does not end";
  // What is left is a < that opens an ordinary tag. Nodes before this point had parsed, so it can
  // only be one root too many.
  return "a second root element";
}

// A null list gives an empty array whatever `count` says.
Value ServerList(const ServerAddress* list, uint16_t count) {
  Value servers = Value::Array();
  for (uint16_t i = 0; list != nullptr && i < count; ++i)
    servers.Push(Value::Text(ServerEndpoint(list[i]).ToText()));
  return servers;
}

Value TextList(const std::vector<std::string>& texts) {
  Value list = Value::Array();
  for (const std::string& t : texts) list.Push(Value::Text(t));
  return list;
}

// A host text as ParseText reads it, without a lookup unless `resolve`: false for a text that
// names a host (left in `address` as all ones).
bool ParseHost(const std::string& text, bool resolve, ServerEndpoint& address) {
  // With lookups allowed the answer is true for a failed lookup as well; the caller finds that out
  // from the address, not from the return value.
  if (resolve) {
    // Windows resolves names only once Windows Sockets has started; it stays started.
    static const bool started = platform::StartNetworking();
    static_cast<void>(started);
    address.ParseText(text.c_str());
    return true;
  }
  std::string host = text;
  const size_t colon = text.find(':');
  // The port is cut off for the test only. A text that starts with a colon is kept whole, as there
  // is no host in front of it.
  if (colon != std::string::npos && colon != 0) host = text.substr(0, colon);
  uint8_t dotted[4];
  platform::ConvertDottedAddress(host.c_str(), dotted);
  const bool named = dotted[0] == 255 && dotted[1] == 255 && dotted[2] == 255 && dotted[3] == 255 &&
                     host != "255.255.255.255";
  if (named && AsciiLower(host) != "localhost") {
    address = ServerEndpoint();
    std::memset(address.address, 255, 4);
    return false;
  }
  address.ParseText(named ? ("127.0.0.1" + text.substr(host.size())).c_str() : text.c_str());
  return true;
}

// The document walked as the loader installs it, with what a client does differently noted.
class Walk {
 public:
  // Keeps references only: the text, the options and the report must outlive the walk. Header and
  // Groups write their findings straight into that report.
  Walk(const std::string& text, const DocumentOptions& options, DocumentReport& out)
      : text_(text), options_(options), out_(out) {}

  void Note(bool error, const char* code, std::string message, const XmlNode* at) {
    Diagnostic d;
    d.code = code;
    d.error = error;
    d.message = std::move(message);
    // A finding about the whole document is placed at its start.
    Place(d, at != nullptr && at->offset >= 0 ? static_cast<size_t>(at->offset) : 0);
    out_.diagnostics.push_back(std::move(d));
  }

  // Skips white space first, so the finding points at the first visible character from the offset
  // on. An offset at or past the end is placed at the end of the text.
  void Place(Diagnostic& d, size_t offset) const {
    offset = SkipSpace(text_, offset);
    size_t line, column;
    LineAndColumn(text_, offset, line, column);
    d.line = static_cast<int64_t>(line);
    d.column = static_cast<int64_t>(column);
  }

  // Fills the times that Examine needs to decide on an install, so it runs before Groups.
  // ValidTime ends in one of four ways, and only the last sets periodMs: absent, without a digit,
  // 0 seconds, or a usable period.
  void Header(const XmlElement& root) {
    out_.haveHeader = true;
    const std::string valid = root.GetAttribute("ValidTime");
    out_.validTimeText = valid;
    out_.validTime = DecimalToInt32(valid.c_str());
    // The product is meant to wrap at 32 bits: 71582789 minutes are 4294967340 seconds, which
    // becomes 44.
    out_.validSeconds = static_cast<uint32_t>(out_.validTime) * 60u;
    out_.updateTime =
        static_cast<uint32_t>(DecimalToInt32(root.GetAttribute("UpdateTime").c_str()));
    const std::string keep = "clients keep the cache time they hold (" +
                             std::to_string(kDefaultCacheSeconds) +
                             " s unless tvmsg.ini gives another) and refresh after it";
    if (valid.empty()) {
      Note(false, "valid-time-absent", "ValidTime is absent or empty: " + keep, &root);
    } else if (!HasDigit(valid)) {
      Note(false, "valid-time-not-a-number",
           "ValidTime \"" + valid + "\" is no number and counts as 0: " + keep, &root);
    } else if (out_.validSeconds == 0) {
      // Reached by more than a plain 0: 1073741824 x 60 is 15 x 2^32, which leaves 0 in 32 bits.
      Note(false, "valid-time-zero",
           "ValidTime " + valid + " gives 0 seconds in 32-bit arithmetic: " + keep, &root);
    } else {
      // Needs 64 bits: from 4294968 seconds on, the milliseconds no longer fit in 32.
      // BoundedPeriodMs then brings the value into the range clients keep, and a difference
      // between the two is reported below.
      const uint64_t wanted = uint64_t{out_.validSeconds} * 1000u;
      out_.periodMs = BoundedPeriodMs(wanted);
      // Compares the 32-bit result with the full 64-bit product. A negative value counts as
      // wrapped at once: -1 becomes 4294967236 seconds.
      const bool wrapped =
          out_.validTime < 0 || uint64_t(out_.validTime) * 60u != out_.validSeconds;
      if (wrapped)
        Note(false, "valid-time-wraps",
             "ValidTime " + valid + " is " + std::to_string(out_.validSeconds) +
                 " s in 32-bit arithmetic (ValidTime x 60), not " +
                 std::to_string(out_.validTime * 60) + " s",
             &root);
      if (out_.periodMs != wanted)
        Note(false, "valid-time-bounded",
             "ValidTime " + valid + " asks for a period of " + std::to_string(wanted) +
                 " ms: clients wait " + std::to_string(out_.periodMs) + " ms instead (" +
                 (out_.periodMs < wanted ? "the longest" : "the shortest") + " period they keep)",
             &root);
      // A digit is known to be present in this branch, so the search finds a character and substr
      // cannot throw.
      const std::string trimmed = valid.substr(valid.find_first_not_of(" \t\r\n"));
      // Leading white space and signs pass without a finding; "30min" or a trailing blank is
      // reported along with the number that was read.
      if (trimmed.find_first_not_of("+-0123456789") != std::string::npos)
        Note(false, "valid-time-text",
             "ValidTime \"" + valid + "\" is read as " + std::to_string(out_.validTime), &root);
    }
    if (out_.updateTime == 0)
      Note(false, "update-time-zero",
           "UpdateTime is absent, empty or 0: clients accept the document as a first one but "
           "install none of its groups",
           &root);
    const int depth = Depth(root);
    // Warns within the last 16 levels before the parser's bound. A document beyond the bound has
    // already failed to parse and does not get here.
    if (depth > kXmlMaxDepth - 16)
      Note(false, "deep-nesting",
           "elements nest " + std::to_string(depth) + " deep, near the parser's bound of " +
               std::to_string(kXmlMaxDepth),
           &root);
  }

  void Groups(const XmlElement& root, ServerGroupTable& table) {
    // Both maps take in only groups that had a valid address. `where` keeps the last such element
    // of a key, which is where the findings after the loop are placed.
    std::map<unsigned, unsigned> givenTimes;
    std::map<unsigned, const XmlNode*> where;
    bool haveMask = false;
    for (const XmlNode* node : root.children) {
      if (node->type != kXmlElement) continue;
      const XmlElement& tracker = static_cast<const XmlElement&>(*node);
      if (AsciiLower(tracker.name) != "vodtracker") continue;
      const std::string given = tracker.GetAttribute("MaskBit");
      const int32_t bits = DecimalToInt32(given.c_str());
      // Keeps the low 8 bits: 264 becomes 8 and -1 becomes 255.
      const unsigned reduced = static_cast<uint8_t>(bits);
      if (haveMask && reduced != out_.maskBit)
        Note(false, "mask-bit-changes",
             "vodtracker sections give MaskBit " + std::to_string(out_.maskBit) + " and " +
                 std::to_string(reduced) + ": the last one applies to every key",
             &tracker);
      if (static_cast<int64_t>(reduced) != bits)
        Note(false, "mask-bit-reduced",
             "MaskBit " + given + " is taken as " + std::to_string(reduced) + " (its low 8 bits)",
             &tracker);
      haveMask = true;
      out_.maskBitGiven = bits;
      out_.maskBit = reduced;
      // Set anew for each section, so after the loop the table has the last section's mask, and so
      // does out_.maskBit.
      table.SetMaskBit(static_cast<uint8_t>(reduced));
      for (const XmlNode* child : tracker.children) {
        if (child->type != kXmlElement) continue;
        const XmlElement& element = static_cast<const XmlElement&>(*child);
        if (AsciiLower(element.name) != "group") continue;
        const std::string matchKey = element.GetAttribute("MatchKey");
        // A missing or empty MatchKey means 255, the same key SelectKeys puts its fallback server
        // under.
        const int32_t number = matchKey.empty() ? 255 : DecimalToInt32(matchKey.c_str());
        // Only the low byte counts, so 256 lands on key 0 and can replace a group given there; the
        // finding below names the key in use.
        const unsigned key = static_cast<uint8_t>(number);
        if (number < 0 || number > 255)
          Note(false, "match-key-reduced",
               "MatchKey " + matchKey + " is taken as " + std::to_string(key), &element);
        GroupView view;
        auto group = std::make_shared<ServerGroup>();
        std::set<ServerEndpoint> valid;
        // Fills the group, the view and the set together; the emptiness and size tests below
        // depend on it having run.
        Hosts(element, key, *group, view, valid);
        if (group->IsEmpty())
          Note(false, "group-empty",
               "group " + std::to_string(key) + " has no valid address and is not installed" +
                   (view.names.empty() ? std::string() : " (its names were not looked up)"),
               &element);
        // The set holds each address once, so repeated hosts do not count towards the limit.
        if (valid.size() > ServerGroup::kMaxAddresses)
          Note(false, "group-too-large",
               "group " + std::to_string(key) +
                   " lists more than 65535 addresses: the rest are dropped",
               &element);
        // The view of an empty group is still recorded when its key is new, so its names and
        // rejected texts show in the report. A later group with addresses replaces it.
        if (group->IsEmpty()) {
          // An empty group does not replace an earlier one under its key.
          if (out_.groups.count(key) == 0) out_.groups[key] = std::move(view);
          continue;
        }
        ++givenTimes[key];
        where[key] = &element;
        // The reported servers are read back from the group after Rebuild, not taken from the host
        // texts, so they are the list the library made of them.
        group->Rebuild();
        const ServerAddress* records = nullptr;
        uint16_t count = 0;
        group->GetListHI(&records, &count);
        for (uint16_t i = 0; i < count; ++i)
          view.servers.push_back(ServerEndpoint(records[i]).ToText());
        out_.groups[key] = std::move(view);
        // When only checking, the table gets the mask but no groups; the findings and views above
        // are made either way.
        if (install_) table.AddChild(static_cast<uint8_t>(key), group, true);
      }
    }
    // Empty groups were never counted, so a key given once with addresses and once without is not
    // reported as repeated.
    for (const auto& [key, times] : givenTimes)
      if (times > 1)
        Note(false, "key-repeated",
             "key " + std::to_string(key) + " is given " + std::to_string(times) +
                 " times: the last group replaces the earlier ones",
             where[key]);
    // A key is one byte, so the message never speaks of more than 8 bits even when MaskBit is
    // larger.
    const unsigned width = out_.maskBit > 8 ? 8 : out_.maskBit;
    // Has to wait until all sections are read, because the last MaskBit applies to keys of earlier
    // sections too. A key is reachable when masking leaves it as it is; 255 is exempt from the
    // test.
    for (auto& [key, view] : out_.groups) {
      view.reachable = key == 255 || table.MaskKey(static_cast<uint8_t>(key)) == key;
      // A key missing from `where` had no valid address and already got its finding as an empty
      // group.
      if (!view.reachable && where.count(key) != 0)
        Note(false, "key-unreachable",
             "key " + std::to_string(key) + " lies beyond the mask width of " +
                 std::to_string(width) + " bits: PSGBF never selects it (key " +
                 std::to_string(key) + " selects group " +
                 std::to_string(table.MaskKey(static_cast<uint8_t>(key))) + ")",
             where[key]);
    }
  }

  // To be called before Groups, which reads the flag for each group it installs.
  void set_install(bool install) { install_ = install; }

 private:
  // Sorts each host text into one of three places: names that were not looked up, valid addresses,
  // and rejected texts. Only the valid ones go into the group.
  void Hosts(const XmlElement& element, unsigned key, ServerGroup& group, GroupView& view,
             std::set<ServerEndpoint>& valid) {
    for (const XmlNode* h : element.children) {
      if (h->type != kXmlElement) continue;
      const XmlElement& host = static_cast<const XmlElement&>(*h);
      if (AsciiLower(host.name) != "host") continue;
      // The count is tested first, so front() is not called on an empty element such as <host/>.
      if (host.children.size() != 1 || host.children.front()->type != kXmlText) {
        Note(false, "host-ignored",
             "a host element of group " + std::to_string(key) +
                 " does not hold exactly one text and is ignored",
             &host);
        continue;
      }
      const std::string hostText(static_cast<const XmlText*>(host.children.front())->text);
      ServerEndpoint address;
      if (!ParseHost(hostText, options_.resolve, address)) {
        // Kept apart from the rejected texts, since a client may well get an address from the
        // name. A group of names alone therefore counts as empty here without a lookup.
        view.names.push_back(hostText);
        Note(false, "host-name",
             "host text \"" + hostText + "\" names a host: clients look it up when they read " +
                 "the document and take its first IPv4 address (not looked up here; --resolve " +
                 "does)",
             &host);
        continue;
      }
      if (address.IsValid()) {
        valid.insert(address);
        group.AddHost(address);
        continue;
      }
      view.rejected.push_back(hostText);
      const uint8_t* a = address.address;
      // All ones is what a text that gave no address leaves behind, which gets its own finding;
      // other invalid addresses were read but lack a usable port or first octet.
      if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255)
        Note(false, "host-unresolved", "host text \"" + hostText + "\" does not resolve", &host);
      else
        Note(false, "host-rejected",
             "host text \"" + hostText +
                 "\" gives no valid address (no port, port 0, or a first octet of 0 or 255) " +
                 "and is dropped",
             &host);
    }
  }

  const std::string& text_;
  const DocumentOptions& options_;
  DocumentReport& out_;
  bool install_ = false;
};

// Parses, checks the root and walks; `table` receives what a first document installs.
DocumentReport Examine(const std::string& text, const DocumentOptions& options,
                       ServerGroupTable& table, bool install) {
  DocumentReport out;
  Walk walk(text, options, out);
  Value& r = out.report;
  // Starts as true and is only ever cleared, so each check below can reject the document without
  // undoing an earlier rejection.
  out.accepted = true;

  const uint32_t limit = kDefaultMaxDocumentBytes;
  // A document over the limit is still parsed and walked, so its other faults show in the same
  // run. It stays rejected, and a later rejection puts its own reason over this one.
  if (text.size() > limit) {
    out.accepted = false;
    out.reason = "the document is " + std::to_string(text.size()) + " bytes, over the " +
                 std::to_string(limit) +
                 " that clients take: their downloader drops it before it is parsed and the " +
                 "groups they hold stay";
    walk.Note(true, "too-large", out.reason, nullptr);
  }
  if (text.empty()) {
    out.accepted = false;
    out.reason = "the document is empty";
    walk.Note(true, "empty", out.reason, nullptr);
  }
  // The parser gets a C string and stops at the first NUL, so the two lengths differ exactly when
  // there is one: "ab", a NUL and "cd" give 5 against 2.
  if (text.size() != std::char_traits<char>::length(text.c_str()))
    walk.Note(false, "nul-byte", "the document holds a NUL byte: clients read it only up to there",
              nullptr);

  XmlDocument document;
  const XmlParseResult parsed =
      text.empty() ? XmlParseResult{} : document.Parse(text.c_str(), false);
  // Holds for the early returns below; CheckDocument sets the final answer over it.
  r.Set("accepted", Value::Bool(false));
  r.Set("size", Value::Int(static_cast<int64_t>(text.size())));
  if (!parsed) {
    out.accepted = false;
    Diagnostic d;
    d.code = "xml-syntax";
    d.error = true;
    // The place comes from the parser here and not through Note, as a failed parse may leave no
    // node to point at.
    d.line = parsed.line;
    d.column = parsed.column;
    // The parser says where it stopped; at the document level it does not say what it found.
    const std::string what =
        parsed.status != kXmlNoFailingNode
            ? "status " + std::to_string(parsed.status) + ": " + StatusMeaning(parsed.status)
            : TopLevelFault(text, static_cast<size_t>(parsed.offset), document.Root() != nullptr);
    out.reason = "the XML parser rejects it at line " + std::to_string(d.line) + ", column " +
                 std::to_string(d.column) + " (" + what + ")";
    d.message = out.reason;
    out.diagnostics.push_back(d);
    r.Set("parse_status", Value::Int(parsed.status));
    r.Set("offset", Value::Int(parsed.offset));
    r.Set("line", Value::Int(d.line));
    r.Set("column", Value::Int(d.column));
    return out;
  }
  r.Set("parse_status", Value::Int(0));
  r.Set("offset", Value::Int(0));
  // An empty text was never given to the parser and has its finding already; returning here spares
  // it a second one about the missing root.
  if (text.empty()) return out;
  const XmlElement* root = document.Root();
  // The root name must match in case, unlike vodtracker, group and host, which are compared in
  // lower case.
  if (root == nullptr || root->name != "GServs") {
    out.accepted = false;
    out.reason = root == nullptr
                     ? "there is no root element"
                     : "the root element is " + std::string(root->name) + ", not GServs";
    walk.Note(true, "root-name", out.reason, root);
    return out;
  }
  // Must come before the install test below, which reads the updateTime it sets.
  walk.Header(*root);
  // A client installs a first document only when its stamp differs from the 0 it starts with.
  ServerGroupTable scratch;
  const bool installed = install && out.accepted && out.updateTime != 0;
  walk.set_install(installed);
  // Groups sets the mask on its table even when it installs nothing. So when an install was asked
  // for but the document does not qualify, it works on `scratch`, and the caller's table keeps its
  // state.
  walk.Groups(*root, installed || !install ? table : scratch);
  return out;
}

}  // namespace

void LineAndColumn(const std::string& text, size_t offset, size_t& line, size_t& column) {
  line = 1;
  column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

Value DiagnosticJson(const Diagnostic& d) {
  Value v = Value::Object();
  v.Set("code", Value::Text(d.code));
  v.Set("severity", Value::Text(d.error ? "error" : "warning"));
  v.Set("message", Value::Text(d.message));
  v.Set("line", Value::Int(d.line));
  v.Set("column", Value::Int(d.column));
  return v;
}

// Runs Examine without installing, over a table that is dropped at the end, and turns what it
// collected into the JSON report.
DocumentReport CheckDocument(const std::string& text, const DocumentOptions& options) {
  ServerGroupTable table;
  DocumentReport out = Examine(text, options, table, false);
  Value& r = out.report;
  r.Set("accepted", Value::Bool(out.accepted));
  if (!out.accepted) r.Set("reason", Value::Text(out.reason));
  // The header members appear only when a GServs root was reached; otherwise they are absent
  // rather than 0. A document rejected just for its size still has them.
  if (out.haveHeader) {
    Value& valid = r.Set("valid_time", Value::Object());
    valid.Set("text", Value::Text(out.validTimeText));
    valid.Set("minutes", Value::Int(out.validTime));
    valid.Set("seconds", Value::Int(out.validSeconds));
    r.Set("period_ms", Value::Int(out.periodMs));
    r.Set("update_time", Value::Int(out.updateTime));
    r.Set("mask_bit", Value::Int(out.maskBit));
    r.Set("mask_bit_given", Value::Int(out.maskBitGiven));
    Value& list = r.Set("groups", Value::Array());
    for (const auto& [key, view] : out.groups) {
      Value& g = list.Push(Value::Object());
      g.Set("key", Value::Int(key));
      g.Set("reachable", Value::Bool(view.reachable));
      g.Set("servers", TextList(view.servers));
      g.Set("names", TextList(view.names));
      g.Set("rejected", TextList(view.rejected));
    }
  }
  Value& diagnostics = r.Set("diagnostics", Value::Array());
  for (const Diagnostic& d : out.diagnostics) diagnostics.Push(DiagnosticJson(d));
  return out;
}

// Builds the table a client would have after a first document and asks it for each key. The
// fallback goes in first, so when the document is rejected or has UpdateTime 0, the answers come
// from the fallback alone.
Value SelectKeys(const std::string& text, const std::vector<uint8_t>& keys,
                 const std::string& fallbackServer, bool& accepted,
                 const DocumentOptions& options) {
  ServerGroupTable table;
  // What the refresh thread installs before the first document.
  ServerEndpoint fallback;
  ParseHost(fallbackServer, options.resolve, fallback);
  auto group = std::make_shared<ServerGroup>();
  group->AddHost(fallback);
  table.AddChild(255, group, false);
  table.MarkChangeInstalled();
  const DocumentReport report = Examine(text, options, table, true);
  // Marked a second time because Examine may have added groups since the first mark; the keys are
  // selected only after this.
  table.MarkChangeInstalled();
  accepted = report.accepted;

  Value answers = Value::Array();
  for (uint8_t key : keys) {
    // Reset for each key, so a selection that sets no list gives an empty array and not the
    // servers of the key before.
    const ServerAddress* list = nullptr;
    uint16_t count = 0;
    const uint8_t answer = table.Select(&key, 0, &list, &count);
    Value& a = answers.Push(Value::Object());
    a.Set("key", Value::Int(key));
    a.Set("answer", Value::Int(answer));
    // The addresses are turned into text at once, so the answer does not depend on `list` after
    // the next selection.
    a.Set("servers", ServerList(list, count));
  }
  return answers;
}

}  // namespace tvmsg::tool
