// The element's ownership of its children and its attribute lookup.
#include "xml/xml_node.h"

#include <new>

namespace tvmsg {
namespace {

// Room before each node for the word that says where it came from, keeping the node aligned.
constexpr size_t kHeader = alignof(XmlElement) > sizeof(void*) ? alignof(XmlElement)
                                                               : sizeof(void*);
static_assert(alignof(XmlDeclaration) <= kHeader && alignof(XmlText) <= kHeader &&
                  alignof(XmlComment) <= kHeader,
              "a node would lose its alignment");
constexpr size_t kFirstBlock = 8 << 10;
// Blocks stay below the size at which the C runtime maps memory of its own, so a document's
// blocks are reused from the heap instead of being faulted in afresh each time.
constexpr size_t kLargestBlock = 64 << 10;

// The header word of a node: the arena block that holds it, or null for the heap.
void* Tag(void* raw, void* block) {
  *static_cast<void**>(raw) = block;
  return static_cast<unsigned char*>(raw) + kHeader;
}

void* BlockOf(void* p) {
  return *reinterpret_cast<void**>(static_cast<unsigned char*>(p) - kHeader);
}

}  // namespace

void* XmlNodeArena::Allocate(size_t size) {
  size = (size + kHeader - 1) / kHeader * kHeader + kHeader;
  if (size > left_) {
    static_assert(alignof(Block) <= kHeader, "a block would misalign its nodes");
    constexpr size_t kBlockHeader = (sizeof(Block) + kHeader - 1) / kHeader * kHeader;
    // 8 KB, 32 KB, then 64 KB blocks: small documents stay small.
    size_t block = blocks_.size() < 2 ? kFirstBlock << (2 * blocks_.size()) : kLargestBlock;
    if (block < size + kBlockHeader) block = size + kBlockHeader;
    blocks_.reserve(blocks_.size() + 1);
    blocks_.emplace_back(new unsigned char[block]);
    unsigned char* start = blocks_.back().get();
    Block* previous = current_;
    current_ = new (start) Block{this, blocks_.size() - 1, 0};
    next_ = start + kBlockHeader;
    left_ = block - kBlockHeader;
    // The block just left behind takes no more nodes; it may already hold none.
    if (previous != nullptr && previous->live == 0) blocks_[previous->index].reset();
  }
  void* p = Tag(next_, current_);
  ++current_->live;
  next_ += size;
  left_ -= size;
  return p;
}

// A block goes back as soon as its last node does, so the C runtime merges the small blocks those
// nodes freed while they are still in cache, rather than all of a large tree's at the end.
void XmlNodeArena::Free(void* p) noexcept {
  Block* block = static_cast<Block*>(BlockOf(p));
  XmlNodeArena* arena = block->arena;
  if (--block->live == 0 && block != arena->current_) arena->blocks_[block->index].reset();
}

void XmlNodeArena::Release() {
  blocks_.clear();
  current_ = nullptr;
  next_ = nullptr;
  left_ = 0;
}

void* XmlNode::operator new(size_t size) { return Tag(::operator new(size + kHeader), nullptr); }

void* XmlNode::operator new(size_t size, XmlNodeArena& arena) { return arena.Allocate(size); }

void XmlNode::operator delete(void* p) noexcept {
  if (p == nullptr) return;
  if (BlockOf(p) == nullptr) {
    ::operator delete(static_cast<unsigned char*>(p) - kHeader);
  } else {
    XmlNodeArena::Free(p);
  }
}

// Only reached when a constructor throws.
void XmlNode::operator delete(void* p, XmlNodeArena&) noexcept { XmlNodeArena::Free(p); }

XmlElement::~XmlElement() {
  for (XmlNode* child : children) delete child;
}

void XmlElement::Clear() {
  for (XmlNode* child : children) delete child;
  children.clear();
  attributes.clear();
  attributeOrder.clear();
  name.clear();
  selfClosing = false;
  offset = -1;
  status = 0;
}

std::string XmlElement::GetAttribute(const std::string& attributeName) const {
  auto it = attributes.find(attributeName);
  return it == attributes.end() ? std::string() : it->second;
}

}  // namespace tvmsg
