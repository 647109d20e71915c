// XmlDocument: parses a document text into a tree of XmlNode and owns it.
#pragma once

#include <vector>

#include "xml/xml_node.h"

namespace tvmsg {

// What a long parse asks now and then (every few thousand nodes): whether its result is still
// wanted. A true answer from `requested(context)` fails the parse there.
struct XmlParseStop {
  bool (*requested)(const void* context) = nullptr;
  const void* context = nullptr;
};

// A parsed document: its top-level nodes (declarations, comments, elements) and its root.
// Confined to one thread; takes no lock.
class XmlDocument {
 public:
  XmlDocument() = default;
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Deletes every node; root becomes null and the node list empty.
  void Clear();

  // Clears, then parses the NUL-terminated `text` (null fails). True on success. On failure the
  // nodes built so far stay owned here and the failing node holds a non-zero status; the tree
  // is meant to be used only after success. A text of 2^31 bytes or more fails. `stop`, when
  // given (and its function set), is asked as described at XmlParseStop; it must outlive the call.
  bool Parse(const char* text, bool allowMultipleRoots, const XmlParseStop* stop = nullptr);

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
