// Fuzzes XmlDocument::parse. The first byte picks the options: bit 0 allows several roots, bit 1
// repeats the rest of the input up to about 64 KB, so short units grow into very deep or very
// wide documents, and bit 2 wraps the text in one more element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/xml_document.h"

namespace {

// Walks a tree the parse accepted: every node parsed completely and no element lies deeper
// than the bound. Returns the number of nodes.
size_t CheckTree(const tvmsg::XmlNode* node, int depth) {
  if (node->status != 0) std::abort();
  if (node->type != tvmsg::kXmlElement) return 1;
  if (depth > tvmsg::kXmlMaxDepth) std::abort();
  size_t count = 1;
  for (const tvmsg::XmlNode* child : static_cast<const tvmsg::XmlElement*>(node)->children) {
    count += CheckTree(child, depth + 1);
  }
  return count;
}

size_t Count(const tvmsg::XmlDocument& doc, bool ok) {
  size_t count = 0;
  for (const tvmsg::XmlNode* node : doc.Nodes()) {
    count += ok ? CheckTree(node, 1) : 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool allowMultipleRoots = (data[0] & 1) != 0;
  std::string unit(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text = unit;
  if ((data[0] & 2) != 0 && !unit.empty()) {
    text.clear();
    while (text.size() < (64u << 10)) text += unit;
  }
  if ((data[0] & 4) != 0) text = "<r>" + text + "</r>";
  tvmsg::XmlDocument doc;
  const tvmsg::XmlParseResult first = doc.Parse(text.c_str(), allowMultipleRoots);
  const bool ok = static_cast<bool>(first);
  if (ok && doc.Root() != nullptr && doc.Root()->type != tvmsg::kXmlElement) std::abort();
  // A failure points inside the text (or just past its end).
  if (first.offset < 0 || static_cast<size_t>(first.offset) > std::strlen(text.c_str()) ||
      first.line < 1 || first.column < 1)
    std::abort();
  const size_t count = Count(doc, ok);
  // A second parse into the same document starts from scratch and gives the same result.
  const tvmsg::XmlParseResult second = doc.Parse(text.c_str(), allowMultipleRoots);
  if (second.status != first.status || second.offset != first.offset || Count(doc, ok) != count)
    std::abort();
  return 0;
}
