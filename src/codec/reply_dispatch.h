// Reply decoding and dispatch: a received body, by its type code, to a host callback slot.
#pragma once

#include <cstdint>

#include "tvmsg/tvmsg.h"

namespace tvmsg {

// Decodes the body at the buffer's cursor by its type code and, when the body is whole and valid
// and the object that the code names is not null, calls that object's slot with the sender and
// the record before returning. The record, its copies and its arrays live in storage of the call
// (its stack, then one of 64 large blocks, held for the call) and go when it returns, on every
// way out; a call from inside the callback has storage of its own. Unknown codes touch nothing.
// False only for an unknown code. Exceptions from a callback propagate, and std::bad_alloc when a
// large block is needed while all 64 are held and the heap has none.
bool DispatchReply(uint32_t address, uint16_t port, uint16_t type, MessageBuffer& buffer,
                   void* groupCallback, void* replyCallback);

}  // namespace tvmsg
