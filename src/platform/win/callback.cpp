// Win32 side of host callback calls: vtable slots in the thiscall convention.
#include "platform/callback.h"

namespace tvmsg::platform {
namespace {
using PointerSlot = void(__thiscall*)(void* self, const void* first, const void* second);
using NumberSlot = void(__thiscall*)(void* self, uint32_t first, uint32_t second);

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
