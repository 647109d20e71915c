// ShowMessageBox: routes every box through a replaceable hook.
#include "util/message_box.h"

#include <atomic>

#include "platform/memory_barrier.h"
#include "platform/message_box.h"

namespace tvmsg {
namespace {
std::atomic<MessageBoxHook> messageBoxHook{nullptr};
// The threads inside ShowMessageBox; a box beyond the last slot goes unrecorded.
constexpr size_t kBoxSlots = 8;
std::atomic<uintptr_t> boxThreads[kBoxSlots] = {};

// Records the calling thread as showing a box for the scope's lifetime.
class ShowingScope {
 public:
  ShowingScope() {
    const uintptr_t token = platform::CurrentThreadToken();
    for (std::atomic<uintptr_t>& slot : boxThreads) {
      uintptr_t expected = 0;
      if (slot.compare_exchange_strong(expected, token, std::memory_order_seq_cst)) {
        slot_ = &slot;
        return;
      }
    }
  }
  ~ShowingScope() {
    if (slot_ != nullptr) slot_->store(0, std::memory_order_seq_cst);
  }
  ShowingScope(const ShowingScope&) = delete;
  ShowingScope& operator=(const ShowingScope&) = delete;

 private:
  std::atomic<uintptr_t>* slot_ = nullptr;
};
}  // namespace

bool ShowingMessageBox(uintptr_t token) {
  if (token == 0) return false;
  for (const std::atomic<uintptr_t>& slot : boxThreads)
    if (slot.load(std::memory_order_seq_cst) == token) return true;
  return false;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return messageBoxHook.exchange(hook); }

int ShowMessageBox(const char* text, const char* caption, unsigned style) {
  ShowingScope showing;
  MessageBoxHook hook = messageBoxHook.load();
  if (hook != nullptr) return hook(text, caption, style);
  return platform::ShowOwnerlessBox(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                    style);
}

void ShowMessageBoxWithoutWaiting(const char* text, const char* caption, unsigned style) {
  MessageBoxHook hook = messageBoxHook.load();
  if (hook != nullptr) {
    ShowingScope showing;
    hook(text, caption, style);
    return;
  }
  platform::ShowOwnerlessBoxDetached(text != nullptr ? text : "", caption != nullptr ? caption : "",
                                     style);
}

}  // namespace tvmsg
