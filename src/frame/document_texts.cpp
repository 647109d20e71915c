// DocumentTexts: the two generations of the document text.
#include "frame/document_texts.h"

#include <utility>

namespace tvmsg {
namespace {
// The text before any document: not owned by any manager, so it lasts until the unload, since a
// host may hold it without ever being told of a document.
const std::string* NoText() {
  static const std::string empty;
  return &empty;
}

// Frees a text this object owns.
void Release(const std::string* text) {
  if (text != NoText()) delete text;
}
}  // namespace

DocumentTexts::DocumentTexts() : current_(NoText()) {}

DocumentTexts::~DocumentTexts() {
  Release(current_.load(std::memory_order_relaxed));
  Release(previous_);
}

void DocumentTexts::Take(std::string&& text) {
  ScopedGuard hold(lock_);
  const std::string* current = current_.load(std::memory_order_relaxed);
  if (*current == text) return;
  const std::string* next = new std::string(std::move(text));
  Release(previous_);
  previous_ = current;
  current_.store(next, std::memory_order_release);
}

int DocumentTexts::Held() const {
  ScopedGuard hold(lock_);
  return (current_.load(std::memory_order_relaxed) != NoText() ? 1 : 0) +
         (previous_ != nullptr && previous_ != NoText() ? 1 : 0);
}

}  // namespace tvmsg
