// XmlDocument: parses a document text into a tree of XmlNode and owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "xml/xml_node.h"

namespace tvmsg {

// What a long parse asks now and then (every few thousand nodes): whether its result is still
// wanted. A true answer from `requested(context)` fails the parse there.
struct XmlParseStop {
  bool (*requested)(const void* context) = nullptr;
  const void* context = nullptr;
};

// What a parse gives back. On success status is 0. On failure status is that of the failing node
// (the deepest one a failed step left with a non-zero status, 1-8), or kXmlNoFailingNode when the
// document level failed after every node parsed (stray text, a second root, a declaration or
// document type after the root, an unbalanced document type, only whitespace). `offset` is the
// byte where the failing node's construct starts (whitespace before it skipped), or where the
// document level stopped; `line` and `column` (1-based; LF ends a line, every other byte is a
// column) locate that byte. A null or overlong text fails at offset 0.
struct XmlParseResult {
  int32_t status = 0;
  int32_t offset = 0;
  int32_t line = 1;
  int32_t column = 1;

  explicit operator bool() const { return status == 0; }
};

// The status of a parse that failed where no node had failed.
inline constexpr int32_t kXmlNoFailingNode = -1;

// A parsed document: its top-level nodes (declarations, comments, elements) and its root, all
// in the document's arena. Confined to one thread; takes no lock.
class XmlDocument {
 public:
  XmlDocument() = default;
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Gives back every node; root becomes null and the node list empty.
  void Clear();

  // Clears, then parses the NUL-terminated `text` (null fails); the result says where it failed.
  // The tree's names, values and texts are views into `text`, which must stay as it is while the
  // tree is read. On failure the nodes built so far stay here and the failing node holds a
  // non-zero status; the tree is meant to be used only after success. A text of 2^31 bytes or more
  // fails. `stop`, when given (and its function set), is asked as described at XmlParseStop; it
  // must outlive the call.
  XmlParseResult Parse(const char* text, bool allowMultipleRoots,
                       const XmlParseStop* stop = nullptr);

  // The first top-level element, or null; borrowed, valid until the next clear or parse.
  XmlElement* Root() const { return root_; }

  // The top-level nodes in document order; borrowed like root.
  const std::vector<XmlNode*>& Nodes() const { return nodes_; }

 private:
  XmlElement* root_ = nullptr;
  std::vector<XmlNode*> nodes_;
  XmlNodeArena arena_;
};

}  // namespace tvmsg
