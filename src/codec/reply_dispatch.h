// Reply decoding and dispatch: a received body, by its type code, to a host callback slot.
#pragma once

#include <cstdint>

#include "tvmsg/tvmsg.h"

namespace tvmsg {

// Decodes the body at the buffer's cursor by its type code and, when the body is whole and valid
// and the object that the code names is not null, calls that object's slot with the sender and
// the record before returning; the record and its copies are released on every way out. Unknown
// codes touch nothing. False only for an unknown code. Allocation failures and exceptions from a
// callback propagate.
bool DispatchReply(uint32_t address, uint16_t port, uint16_t type, ::MessageBuffer& buffer,
                   void* groupCallback, void* replyCallback);

}  // namespace tvmsg
