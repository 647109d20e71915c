// Document checks through the library's XML parser, loader, group and table.
#include "document_report.h"

#include <map>
#include <memory>
#include <set>

#include "acquisition/downloader_module.h"
#include "servergroups/group_document_loader.h"
#include "servergroups/server_endpoint.h"
#include "servergroups/server_group.h"
#include "servergroups/server_group_table.h"
#include "xml/xml_document.h"

namespace tvmsg::tool {
namespace {

// A document source whose text is given, never downloaded.
class GivenText final : public DownloaderModule {
 public:
  explicit GivenText(const std::string& text) : DownloaderModule(DownloaderPaths{}) {
    text_ = text;
  }
  bool Download(const char*, uint32_t) override { return false; }
};

// What the loader reaches in a client: the table and the flags, no callback objects.
class Client final : public LoaderOwner {
 public:
  explicit Client(const std::string& text) : loader_(*this, std::make_unique<GivenText>(text)) {}
  ServerGroupTable& Table() override { return table_; }
  void SetDocumentText(const std::string&) override {}
  void SetLoaded(bool) override {}
  void* GroupCallback() const override { return nullptr; }
  void* ReplyCallback() const override { return nullptr; }
  GroupDocumentLoader& Loader() { return loader_; }

 private:
  ServerGroupTable table_;
  GroupDocumentLoader loader_;
};

std::string AsciiLower(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

uint32_t Number(const XmlElement& element, const char* attribute) {
  return static_cast<uint32_t>(DecimalToInt32(element.GetAttribute(attribute).c_str()));
}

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

Value ServerList(const ServerAddress* list, uint16_t count) {
  Value servers = Value::Array();
  for (uint16_t i = 0; list != nullptr && i < count; ++i)
    servers.Push(Value::Text(ServerEndpoint(list[i]).ToText()));
  return servers;
}

// One group element as the loader reads it, with the host texts that gave no valid address.
struct GroupSeen {
  std::shared_ptr<ServerGroup> group = std::make_shared<ServerGroup>();
  std::vector<std::string> rejected;
  std::set<ServerEndpoint> valid;
};

}  // namespace

DocumentReport CheckDocument(const std::string& text) {
  DocumentReport out;
  Value& r = out.report;
  Value warnings = Value::Array();

  Client client(text);
  out.accepted = client.Loader().Parse();
  r.Set("accepted", Value::Bool(out.accepted));

  XmlDocument document;
  const XmlParseResult parsed = document.Parse(text.c_str(), false);
  if (!parsed) {
    const int32_t status = parsed.status;
    r.Set("status", Value::Int(status));
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (status == kXmlNoFailingNode && first != std::string::npos && text[first] == '<') {
      r.Set("offset", Value::Int(-1));
      out.reason =
          "the XML parser rejects what follows the root element (a second root, a "
          "declaration after it, or stray text)";
    } else {
      r.Set("offset", Value::Int(parsed.offset));
      r.Set("line", Value::Int(parsed.line));
      r.Set("column", Value::Int(parsed.column));
      out.reason = "the XML parser rejects it at line " + std::to_string(parsed.line) +
                   ", column " + std::to_string(parsed.column) + " (status " +
                   std::to_string(status) + ": " + StatusMeaning(status) + ")";
    }
    r.Set("warnings", warnings);
    return out;
  }
  r.Set("status", Value::Int(0));
  r.Set("offset", Value::Int(0));
  const XmlElement* root = document.Root();
  if (root == nullptr || root->name != "GServs") {
    out.reason = root == nullptr
                     ? (text.empty() ? "the document is empty" : "there is no root element")
                     : "the root element is " + root->name + ", not GServs";
    r.Set("warnings", warnings);
    return out;
  }
  if (text.size() != std::char_traits<char>::length(text.c_str()))
    warnings.Push(Value::Text("the document holds a NUL byte: clients read it only up to there"));

  const uint32_t validTime = Number(*root, "ValidTime");
  const uint32_t updateTime = Number(*root, "UpdateTime");
  r.Set("valid_time", Value::Int(validTime));
  r.Set("update_time", Value::Int(updateTime));
  if (updateTime == 0)
    warnings.Push(
        Value::Text("UpdateTime is absent, empty or 0: clients accept the document as a "
                    "first one but install none of its groups"));
  if (Depth(*root) > kXmlMaxDepth - 16)
    warnings.Push(Value::Text("elements nest " + std::to_string(Depth(*root)) +
                              " deep, near the parser's bound of " + std::to_string(kXmlMaxDepth)));

  std::map<unsigned, GroupSeen> groups;
  std::map<unsigned, unsigned> givenTimes;
  bool haveMask = false;
  uint32_t maskBit = 0;
  for (const XmlNode* node : root->children) {
    if (node->type != kXmlElement) continue;
    const XmlElement& tracker = static_cast<const XmlElement&>(*node);
    if (AsciiLower(tracker.name) != "vodtracker") continue;
    const uint32_t bits = Number(tracker, "MaskBit");
    if (haveMask && bits != maskBit)
      warnings.Push(Value::Text("vodtracker sections give MaskBit " + std::to_string(maskBit) +
                                " and " + std::to_string(bits) + ": the last one counts"));
    haveMask = true;
    maskBit = bits;
    for (const XmlNode* child : tracker.children) {
      if (child->type != kXmlElement) continue;
      const XmlElement& element = static_cast<const XmlElement&>(*child);
      if (AsciiLower(element.name) != "group") continue;
      const std::string matchKey = element.GetAttribute("MatchKey");
      const int32_t given = matchKey.empty() ? 255 : DecimalToInt32(matchKey.c_str());
      const unsigned key = static_cast<uint8_t>(given);
      if (given < 0 || given > 255)
        warnings.Push(Value::Text("MatchKey " + matchKey + " is taken as " + std::to_string(key)));

      GroupSeen seen;
      for (const XmlNode* h : element.children) {
        if (h->type != kXmlElement) continue;
        const XmlElement& host = static_cast<const XmlElement&>(*h);
        if (AsciiLower(host.name) != "host") continue;
        if (host.children.size() != 1 || host.children.front()->type != kXmlText) {
          warnings.Push(Value::Text("a host element of group " + std::to_string(key) +
                                    " does not hold exactly one text and is ignored"));
          continue;
        }
        const std::string& hostText = static_cast<const XmlText*>(host.children.front())->text;
        ServerEndpoint address;
        address.ParseText(hostText.c_str());
        if (address.IsValid()) {
          seen.valid.insert(address);
          seen.group->AddHost(address);
          continue;
        }
        seen.rejected.push_back(hostText);
        const uint8_t* a = address.address;
        if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255)
          warnings.Push(Value::Text("host text \"" + hostText + "\" does not resolve"));
      }
      if (seen.group->IsEmpty())
        warnings.Push(Value::Text("group " + std::to_string(key) +
                                  " has no valid address and is not installed"));
      if (seen.valid.size() > ServerGroup::kMaxAddresses)
        warnings.Push(Value::Text("group " + std::to_string(key) +
                                  " lists more than 65535 "
                                  "addresses: the rest are dropped"));
      if (!seen.group->IsEmpty()) ++givenTimes[key];
      const unsigned width = maskBit > 8 ? 8 : maskBit;
      if (key != 255 && width < 8 && (key >> width) != 0)
        warnings.Push(Value::Text("key " + std::to_string(key) + " lies beyond the mask width of " +
                                  std::to_string(width) + " bits: PSGBF never selects it"));
      // An empty group does not replace an earlier one under its key.
      if (groups.count(key) == 0 || !seen.group->IsEmpty()) groups[key] = std::move(seen);
    }
  }
  for (const auto& [key, times] : givenTimes)
    if (times > 1)
      warnings.Push(Value::Text("key " + std::to_string(key) + " is given " +
                                std::to_string(times) + " times: the last group replaces the " +
                                "earlier ones"));
  r.Set("mask_bit", Value::Int(maskBit));

  Value& list = r.Set("groups", Value::Array());
  for (auto& [key, seen] : groups) {
    Value& g = list.Push(Value::Object());
    g.Set("key", Value::Int(key));
    const ServerAddress* records = nullptr;
    uint16_t count = 0;
    seen.group->Rebuild();
    seen.group->GetListHI(&records, &count);
    g.Set("servers", ServerList(records, count));
    Value& rejected = g.Set("rejected", Value::Array());
    for (const std::string& t : seen.rejected) rejected.Push(Value::Text(t));
  }
  r.Set("warnings", warnings);
  if (!out.accepted) out.reason = "the library's loader rejects it";
  return out;
}

Value SelectKeys(const std::string& text, const std::vector<uint8_t>& keys,
                 const std::string& fallbackServer, bool& accepted) {
  Client client(text);
  ServerGroupTable& table = client.Table();
  // What the refresh thread installs before the first document.
  ServerEndpoint fallback;
  fallback.ParseText(fallbackServer.c_str());
  auto group = std::make_shared<ServerGroup>();
  group->AddHost(fallback);
  table.AddChild(255, group, false);
  table.MarkChangeInstalled();
  accepted = client.Loader().Parse();

  Value answers = Value::Array();
  for (uint8_t key : keys) {
    const ServerAddress* list = nullptr;
    uint16_t count = 0;
    const uint8_t answer = table.Select(&key, 0, &list, &count);
    Value& a = answers.Push(Value::Object());
    a.Set("key", Value::Int(key));
    a.Set("answer", Value::Int(answer));
    a.Set("servers", ServerList(list, count));
  }
  return answers;
}

}  // namespace tvmsg::tool
