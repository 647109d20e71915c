// Platform service: calling a slot of a host callback object.
#pragma once

#include <cstdint>

namespace tvmsg::platform {

// Calls function `slot` of the table that the object's first word points to, with the object as
// the implicit first argument in the platform's member-function convention (thiscall on 32-bit
// Windows) and the two further arguments.
void CallSlot(void* object, unsigned slot, const void* first, const void* second);
void CallSlot(void* object, unsigned slot, uint32_t first, uint32_t second);

}  // namespace tvmsg::platform
