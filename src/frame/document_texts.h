// DocumentTexts: the text of the last accepted server-group document and the one it replaced.
#pragma once

#include <atomic>
#include <string>

#include "util/lock.h"

namespace tvmsg {

class DocumentTexts {
 public:
  DocumentTexts();
  ~DocumentTexts();
  DocumentTexts(const DocumentTexts&) = delete;
  DocumentTexts& operator=(const DocumentTexts&) = delete;

  // The NUL-terminated text of the last accepted document; empty (never null) before one. A
  // pointer handed out stays readable until the document after the next one is accepted; the
  // empty text stays readable for ever.
  const char* Current() const { return current_.load(std::memory_order_acquire)->c_str(); }
  // Accepts a new document text; a text equal to the current one keeps the current pointer.
  void Take(std::string&& text);
  // How many texts are held: the current one and the one it replaced.
  int Held() const;

 private:
  std::atomic<const std::string*> current_;
  // The text before the current one, freed when the next one is accepted.
  const std::string* previous_ = nullptr;
  mutable Lock lock_;
};

}  // namespace tvmsg
