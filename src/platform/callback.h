// Platform service: calling a slot of a host callback object.
#pragma once

#include <cstdint>

namespace tvmsg::platform {

// Calls function `slot` of the table that the object's first word points to, with the object as
// the implicit first argument in the platform's member-function convention (thiscall on 32-bit
// Windows) and the two further arguments. Callers hold none of the library's locks: a host's
// exception passes through natively, and on Windows cannot be unwound through the library at all
// (the host's runtime ends the process), so no lock may depend on unwinding to be released.
void CallSlot(void* object, unsigned slot, const void* first, const void* second);
void CallSlot(void* object, unsigned slot, uint32_t first, uint32_t second);

}  // namespace tvmsg::platform
