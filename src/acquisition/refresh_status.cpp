// RefreshStatus: the two-copy record behind TvmsgGetStatus.
#include "acquisition/refresh_status.h"

#include <chrono>
#include <cstring>

namespace tvmsg {
namespace {
static_assert(sizeof(TvmsgStatus) % sizeof(uint32_t) == 0, "the record is copied word by word");

// Where each field of the record ends, in order: a short record takes the fields up to the last
// end that fits.
constexpr uint32_t kFieldEnds[] = {4, 8, 12, 16, 20, 24, 32, 40, 48, 52, 56, 60, 64};
static_assert(kFieldEnds[sizeof(kFieldEnds) / sizeof(kFieldEnds[0]) - 1] == sizeof(TvmsgStatus),
              "every field of TvmsgStatus has its end listed");
}  // namespace

RefreshStatus::RefreshStatus() : current_() {
  current_.size = sizeof(TvmsgStatus);
  for (auto& slot : slots_)
    for (auto& word : slot) word.store(0, std::memory_order_relaxed);
  Publish();
}

void RefreshStatus::Publish() {
  uint32_t words[kWords];
  std::memcpy(words, &current_, sizeof words);
  const uint32_t next = published_.load(std::memory_order_relaxed) + 1;
  // Release stores: a reader that sees one of them also sees `published_` moved past the copy
  // it was sent to, and so retries.
  for (std::size_t i = 0; i < kWords; ++i)
    slots_[next & 1][i].store(words[i], std::memory_order_release);
  published_.store(next, std::memory_order_release);
}

TvmsgStatus RefreshStatus::Read() const {
  uint32_t words[kWords];
  for (;;) {
    const uint32_t seen = published_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < kWords; ++i)
      words[i] = slots_[seen & 1][i].load(std::memory_order_acquire);
    if (published_.load(std::memory_order_acquire) == seen) break;
  }
  TvmsgStatus status;
  std::memcpy(&status, words, sizeof status);
  return status;
}

int64_t RefreshStatus::Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint32_t CopyStatusOut(const TvmsgStatus& status, void* out, uint32_t size) {
  if (out == nullptr || size < kFieldEnds[0]) return 0;
  uint32_t filled = 0;
  for (uint32_t end : kFieldEnds)
    if (end <= size) filled = end;
  TvmsgStatus copy = status;
  copy.size = filled;
  std::memcpy(out, &copy, filled);
  std::memset(static_cast<unsigned char*>(out) + filled, 0, size - filled);
  return sizeof(TvmsgStatus);
}

}  // namespace tvmsg
