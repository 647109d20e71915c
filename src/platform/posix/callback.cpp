// POSIX side of host callback calls: vtable slots with the object as the first argument, which is
// how the Itanium C++ ABI calls a virtual member function.
#include "platform/callback.h"

namespace tvmsg::platform {
namespace {
using PointerSlot = void (*)(void* self, const void* first, const void* second);
using NumberSlot = void (*)(void* self, uint32_t first, uint32_t second);

template <typename Slot>
Slot SlotOf(void* object, unsigned slot) {
  return (*static_cast<Slot* const*>(object))[slot];
}
}  // namespace

void CallSlot(void* object, unsigned slot, const void* first, const void* second) {
  SlotOf<PointerSlot>(object, slot)(object, first, second);
}

void CallSlot(void* object, unsigned slot, uint32_t first, uint32_t second) {
  SlotOf<NumberSlot>(object, slot)(object, first, second);
}

}  // namespace tvmsg::platform
