// The node arena and the attribute lookup.
#include "xml/xml_node.h"

#include <type_traits>

namespace tvmsg {
namespace {

// Every node, attribute and list keeps its alignment; the blocks themselves come from new[].
constexpr size_t kAlign = alignof(XmlElement) > alignof(XmlAttribute) ? alignof(XmlElement)
                                                                      : alignof(XmlAttribute);
static_assert(kAlign >= alignof(XmlNode*) && kAlign >= alignof(XmlDeclaration) &&
                  kAlign >= alignof(XmlText) && kAlign >= alignof(XmlComment),
              "a node or list would lose its alignment");
constexpr size_t kFirstBlock = 8 << 10;
// Blocks stay below the size at which the C runtime maps memory of its own, so a document's
// blocks are reused from the heap instead of being faulted in afresh each time.
constexpr size_t kLargestBlock = 64 << 10;

static_assert(std::is_trivially_destructible_v<XmlElement> &&
                  std::is_trivially_destructible_v<XmlDeclaration> &&
                  std::is_trivially_destructible_v<XmlText> &&
                  std::is_trivially_destructible_v<XmlComment> &&
                  std::is_trivially_destructible_v<XmlAttribute>,
              "the arena gives nodes back without destroying them");

}  // namespace

void* XmlNodeArena::Allocate(size_t size) {
  size = (size + kAlign - 1) / kAlign * kAlign;
  if (size > left_) {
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
  blocks_.shrink_to_fit();
  next_ = nullptr;
  left_ = 0;
}

std::string FirstAttributeValue(const XmlList<const XmlAttribute>& attributes,
                                std::string_view name) {
  for (const XmlAttribute& attribute : attributes)
    if (attribute.name == name) return std::string(attribute.value);
  return std::string();
}

}  // namespace tvmsg
