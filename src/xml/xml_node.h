// XmlNode and its four kinds: the node tree that XmlDocument builds from a document text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tvmsg {

// The value of XmlNode::type.
enum XmlNodeType : uint32_t {
  kXmlDeclaration = 1,
  kXmlElement = 5,
  kXmlText = 6,
  kXmlComment = 7,
};

// Deepest element nesting a document may have; the root is level 1. An element below it fails
// the parse with status 5, so no input can exhaust the parsing thread's stack.
inline constexpr int kXmlMaxDepth = 256;

// Bump-allocated storage for one document's nodes and lists, given back all at once. Blocks of
// 8 KB, 32 KB, then 64 KB, so that a small document stays small.
class XmlNodeArena {
 public:
  XmlNodeArena() = default;
  XmlNodeArena(const XmlNodeArena&) = delete;
  XmlNodeArena& operator=(const XmlNodeArena&) = delete;

  // `size` bytes aligned for any node or list; throws std::bad_alloc when memory runs out.
  void* Allocate(size_t size);
  // Gives back every block.
  void Release();

 private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
};

// A list stored in a document's arena: valid until the document's next clear or parse.
template <typename T>
class XmlList {
 public:
  XmlList() = default;
  XmlList(T* items, size_t count) : items_(items), count_(count) {}
  T* begin() const { return items_; }
  T* end() const { return items_ + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& front() const { return items_[0]; }
  T& back() const { return items_[count_ - 1]; }
  T& operator[](size_t i) const { return items_[i]; }

 private:
  T* items_ = nullptr;
  size_t count_ = 0;
};

// One name="value" of a start tag or declaration, both without their quotes.
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// The base of every node. `offset` is -1 until a parse step sets it; `status` is the parse
// status left by that step (0 once parsed completely). Nodes live in their document's arena and
// own nothing: every name and text is a view into the document text, which must outlive them.
class XmlNode {
 public:
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  const uint32_t type;
  int32_t offset = -1;
  int32_t status = 0;

 protected:
  explicit XmlNode(uint32_t nodeType) : type(nodeType) {}
};

// A copy of the first value given for `name` in `attributes`, or empty text when there is none
// (an absent attribute and an empty value look the same).
std::string FirstAttributeValue(const XmlList<const XmlAttribute>& attributes,
                                std::string_view name);

// An element: its tag name, attributes and children (borrowed views, like everything in a node).
class XmlElement : public XmlNode {
 public:
  XmlElement() : XmlNode(kXmlElement) {}

  // See FirstAttributeValue.
  std::string GetAttribute(std::string_view attributeName) const {
    return FirstAttributeValue(attributes, attributeName);
  }

  // First, so that it fills the room the base leaves after its fields.
  bool selfClosing = false;
  std::string_view name;
  // Every attribute in the order written, repeated names included.
  XmlList<const XmlAttribute> attributes;
  // Elements, text runs and comments in document order.
  XmlList<XmlNode* const> children;
};

// A run from "<?" to "?>": the first word after "<?" and its attributes. Never has children.
class XmlDeclaration : public XmlNode {
 public:
  XmlDeclaration() : XmlNode(kXmlDeclaration) {}

  std::string GetAttribute(std::string_view attributeName) const {
    return FirstAttributeValue(attributes, attributeName);
  }

  std::string_view name;
  XmlList<const XmlAttribute> attributes;
};

// A run of character data inside an element, with leading and trailing CR, LF, TAB, space and
// "-" removed. Its offset is where the run ends (the next "<" or the end of the text).
class XmlText : public XmlNode {
 public:
  XmlText() : XmlNode(kXmlText) {}

  std::string_view text;
};

// A comment: the bytes between "<!--" and "-->".
class XmlComment : public XmlNode {
 public:
  XmlComment() : XmlNode(kXmlComment) {}

  std::string_view text;
};

}  // namespace tvmsg
