// The element's ownership of its children and its attribute lookup.
#include "xml/xml_node.h"

#include <new>

namespace tvmsg {
namespace {

// Room before each node for the word that says where it came from, keeping the node aligned.
constexpr size_t kHeader = alignof(XmlElement) > sizeof(size_t) ? alignof(XmlElement)
                                                                : sizeof(size_t);
static_assert(alignof(XmlDeclaration) <= kHeader && alignof(XmlText) <= kHeader &&
                  alignof(XmlComment) <= kHeader,
              "a node would lose its alignment");
constexpr size_t kFromHeap = 0;
constexpr size_t kFromArena = 1;
constexpr size_t kFirstBlock = 8 << 10;
// Blocks stay below the size at which the C runtime maps memory of its own, so a document's
// blocks are reused from the heap instead of being faulted in afresh each time.
constexpr size_t kLargestBlock = 64 << 10;

void* Tag(void* raw, size_t origin) {
  *static_cast<size_t*>(raw) = origin;
  return static_cast<unsigned char*>(raw) + kHeader;
}

}  // namespace

void* XmlNodeArena::Allocate(size_t size) {
  size = (size + kHeader - 1) / kHeader * kHeader;
  if (size > left_) {
    // 8 KB, 32 KB, then 64 KB blocks: small documents stay small.
    size_t block = blocks_.size() < 2 ? kFirstBlock << (2 * blocks_.size()) : kLargestBlock;
    if (block < size) block = size;
    blocks_.reserve(blocks_.size() + 1);
    blocks_.emplace_back(new unsigned char[block]);
    next_ = blocks_.back().get();
    left_ = block;
  }
  void* p = next_;
  next_ += size;
  left_ -= size;
  return p;
}

void XmlNodeArena::Release() {
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

void* XmlNode::operator new(size_t size) { return Tag(::operator new(size + kHeader), kFromHeap); }

void* XmlNode::operator new(size_t size, XmlNodeArena& arena) {
  return Tag(arena.Allocate(size + kHeader), kFromArena);
}

void XmlNode::operator delete(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(p) - kHeader;
  if (*reinterpret_cast<size_t*>(raw) == kFromHeap) ::operator delete(raw);
}

// Only reached when a constructor throws; the arena keeps the bytes until it is released.
void XmlNode::operator delete(void*, XmlNodeArena&) noexcept {}

XmlElement::~XmlElement() {
  for (XmlNode* child : children) delete child;
}

void XmlElement::clear() {
  for (XmlNode* child : children) delete child;
  children.clear();
  attributes.clear();
  attributeOrder.clear();
  name.clear();
  selfClosing = false;
  offset = -1;
  status = 0;
}

std::string XmlElement::getAttribute(const std::string& attributeName) const {
  auto it = attributes.find(attributeName);
  return it == attributes.end() ? std::string() : it->second;
}

}  // namespace tvmsg
