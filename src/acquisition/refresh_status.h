// RefreshStatus: what the refresh has done, recorded by the refresh thread and read by any thread
// without waiting (the host's TvmsgGetStatus).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tvmsg/tvmsg.h"

namespace tvmsg {

class RefreshStatus {
 public:
  RefreshStatus();
  RefreshStatus(const RefreshStatus&) = delete;
  RefreshStatus& operator=(const RefreshStatus&) = delete;

  // Applies `change` to the current record and publishes the result; writers exclude each
  // other, readers are never held up. `change` gets a TvmsgStatus& and must not throw.
  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> hold(writerLock_);
    change(current_);
    Publish();
  }

  // One whole record as last published (size = sizeof(TvmsgStatus)). Takes no lock: it retries
  // only when a writer published meanwhile, and a writer stopped half-way (a thread ended by the
  // process's exit) never holds it up.
  TvmsgStatus Read() const;

  // Seconds since 1970-01-01 UTC.
  static int64_t Now();

 private:
  static constexpr std::size_t kWords = sizeof(TvmsgStatus) / sizeof(uint32_t);
  void Publish();

  std::mutex writerLock_;
  TvmsgStatus current_;
  // Two copies: a writer fills the one readers are not sent to, then moves `published_` on to it.
  // A reader that finds `published_` unchanged after its copy read a copy no writer touched.
  std::atomic<uint32_t> slots_[2][kWords];
  std::atomic<uint32_t> published_{0};
};

// Copies `status` into the host's record of `size` bytes as TvmsgGetStatus describes: the whole
// fields that fit, `size` field set to the bytes filled, the rest of the host's bytes cleared.
// Answers sizeof(TvmsgStatus), or 0 (nothing written) for a null record or a size under 4.
uint32_t CopyStatusOut(const TvmsgStatus& status, void* out, uint32_t size);

}  // namespace tvmsg
