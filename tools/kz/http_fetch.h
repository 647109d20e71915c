// One HTTP GET without following redirects: libcurl natively, kz's own exchange in kz.dll.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "url.h"

namespace kz {

struct HttpRequest {
  Url url;
  std::string ifNoneMatch;      // sent when not empty
  std::string ifModifiedSince;  // sent when not empty
  std::string caFile;           // natively: the certificates to trust instead of the system's
  uint32_t connectTimeoutMs = 0;
  std::chrono::steady_clock::time_point deadline;  // the whole exchange ends by then
  uint64_t maxBodyBytes = 0;
};

struct HttpResponse {
  int status = 0;
  std::string etag;
  std::string lastModified;
  std::string location;
  std::string body;
};

// Sends `request` and reads the whole answer into `response`. False when no complete answer came
// by the deadline: no connection, a TLS or certificate failure, a reset, a body shorter than its
// Content-Length, or a body larger than maxBodyBytes. Any status counts as an answer.
bool FetchOnce(const HttpRequest& request, HttpResponse& response);

// The milliseconds left until `deadline`, at least 1 while any are left, 0 after it.
inline uint32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(left);
}

}  // namespace kz
