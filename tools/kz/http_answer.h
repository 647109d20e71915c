// Reading one HTTP/1.1 answer from a connection, within the limits libcurl keeps: the status
// line and headers, then the body by its length, in chunks, or up to the connection's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http_fetch.h"

namespace kz {

// libcurl's bounds on an answer's head: one line, and all lines of the head together.
inline constexpr std::size_t kMaxHeaderLineBytes = 100 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 300 * 1024;

// Where an answer's bytes come from. Read stores up to `size` bytes and returns how many, 0 at
// the end of the connection, or -1 on an error and once the exchange's deadline has passed.
class ByteSource {
 public:
  virtual long Read(char* buffer, std::size_t size) = 0;

 protected:
  ~ByteSource() = default;
};

// Reads the answer into `response`: the status (interim 1xx answers skipped), ETag,
// Last-Modified, Location and the body. False on a read error, a status line or header that is
// malformed or longer than kMaxHeaderLineBytes, a head over kMaxHeaderBytes, a body over
// `maxBodyBytes` or shorter than its Content-Length, and a chunked body with a malformed size or
// chunk end or without its last chunk.
bool ReadAnswer(ByteSource& source, uint64_t maxBodyBytes, HttpResponse& response);

}  // namespace kz
