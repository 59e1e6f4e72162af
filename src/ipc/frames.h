#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "ipc/connection.h"

namespace qv::ipc {

// Reads one frame off `connection` and answers its body (the bytes after L), ready for
// DecodeBody. A peer may not announce more than the largest message and its framing: such a frame
// fails with "frame longer than the largest message" before its body is read.
IoResult<std::string> ReadFrameBody(Connection& connection, uint32_t max_message_size);

}  // namespace qv::ipc
