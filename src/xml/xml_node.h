// XmlNode and its four kinds: the node tree that XmlDocument builds from a document text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

// Bump-allocated storage for the nodes of one document. Each block counts the nodes placed in
// it; a block whose nodes have all been deleted and which takes no more nodes goes back to the
// heap at once, so a tree destroyed in document order gives its memory back as it goes.
class XmlNodeArena {
 public:
  XmlNodeArena() = default;
  XmlNodeArena(const XmlNodeArena&) = delete;
  XmlNodeArena& operator=(const XmlNodeArena&) = delete;

  // `size` bytes aligned for any node, preceded by a word that Free reads; throws
  // std::bad_alloc when memory runs out.
  void* Allocate(size_t size);
  // Ends the node at `p`, which Allocate returned; once per Allocate.
  static void Free(void* p) noexcept;
  // Gives back every block, whether or not its nodes were deleted.
  void Release();

 private:
  // Sits at the start of each block.
  struct Block {
    XmlNodeArena* arena;
    size_t index;
    size_t live;
  };

  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  Block* current_ = nullptr;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
};

// The base of every node. `offset` is -1 until a parse step sets it; `status` is the parse
// status left by that step (0 once parsed completely). Always deleted through this type.
class XmlNode {
 public:
  virtual ~XmlNode() = default;
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // A node comes either from the heap or from an arena; delete tells them apart by a header
  // word, so deleting through XmlNode is right for both.
  static void* operator new(size_t size);
  static void* operator new(size_t size, XmlNodeArena& arena);
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, XmlNodeArena& arena) noexcept;

  const uint32_t type;
  int32_t offset = -1;
  int32_t status = 0;

 protected:
  explicit XmlNode(uint32_t nodeType) : type(nodeType) {}
};

// An element: its tag name, attributes and children. It owns its children and deletes them
// when cleared or destroyed; pointers read from `children` are borrowed.
class XmlElement : public XmlNode {
 public:
  XmlElement() : XmlNode(kXmlElement) {}
  ~XmlElement() override;

  // Deletes the children and empties every field; offset -1, status 0.
  void Clear();

  // A copy of the value stored under `attributeName`, or empty text when there is none (an
  // absent attribute and an empty value look the same).
  std::string GetAttribute(const std::string& attributeName) const;

  // First, so that it fills the room the base leaves after its fields.
  bool selfClosing = false;
  std::string name;
  // One entry per name: the first value written wins.
  std::map<std::string, std::string> attributes;
  // Every attribute name in the order written, repeated names included.
  std::vector<std::string> attributeOrder;
  // Elements, text runs and comments in document order.
  std::vector<XmlNode*> children;
};

// A run from "<?" to "?>": the first word after "<?" and its attributes. Never has children.
class XmlDeclaration : public XmlNode {
 public:
  XmlDeclaration() : XmlNode(kXmlDeclaration) {}

  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::string> attributeOrder;
};

// A run of character data inside an element, with leading and trailing CR, LF, TAB, space and
// "-" removed. Its offset is where the run ends (the next "<" or the end of the text).
class XmlText : public XmlNode {
 public:
  XmlText() : XmlNode(kXmlText) {}

  std::string text;
};

// A comment: the bytes between "<!--" and "-->".
class XmlComment : public XmlNode {
 public:
  XmlComment() : XmlNode(kXmlComment) {}

  std::string text;
};

}  // namespace tvmsg
