// Reading the mangled names of plain and nested class types.
#include "util/type_name.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tvmsg {
namespace {

// Writes the name into `out`, or only counts it while `out` is null.
class NameWriter {
 public:
  explicit NameWriter(char* out) : out_(out) {}
  void Put(const char* text, size_t length) {
    if (out_ != nullptr) std::memcpy(out_ + size_, text, length);
    size_ += length;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  size_t Size() const { return size_; }

 private:
  char* out_;
  size_t size_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A <source-name> (a decimal length, then that many characters) at `p`: the position after it,
// or null when there is none.
const char* ReadSourceName(const char* p, const char** name, size_t* length) {
  if (!IsDigit(*p)) return nullptr;
  size_t n = 0;
  while (IsDigit(*p)) {
    n = n * 10 + static_cast<size_t>(*p++ - '0');
    if (n > 0xFFFF) return nullptr;
  }
  if (n == 0 || std::strlen(p) < n) return nullptr;
  *name = p;
  *length = n;
  return p + n;
}

// The compiler's name for an anonymous namespace: "_GLOBAL_", one of "._$", then 'N'.
bool IsAnonymousNamespace(const char* name, size_t length) {
  return length >= 10 && std::memcmp(name, "_GLOBAL_", 8) == 0 &&
         (name[8] == '.' || name[8] == '_' || name[8] == '$') && name[9] == 'N';
}

// Writes the name that `mangled` stands for; false when it is not a plain or nested class name.
//   <name>        ::= [St] <source-name> <abi-tag>*                   (at namespace scope)
//                 ::= N [St] (<source-name> <abi-tag>*)+ E            (nested)
//   <abi-tag>     ::= B <source-name>                                 (written [abi:tag])
bool WriteName(const char* p, NameWriter& out) {
  const bool nested = *p == 'N';
  if (nested) ++p;
  bool first = true;
  if (p[0] == 'S' && p[1] == 't') {
    out.Put("std");
    first = false;
    p += 2;
  }
  size_t components = 0;
  for (;;) {
    if (nested && *p == 'E' && components > 0) {
      ++p;
      break;
    }
    const char* name = nullptr;
    size_t length = 0;
    p = ReadSourceName(p, &name, &length);
    if (p == nullptr) return false;
    if (!first) out.Put("::");
    first = false;
    if (IsAnonymousNamespace(name, length)) {
      out.Put("(anonymous namespace)");
    } else {
      out.Put(name, length);
    }
    ++components;
    while (*p == 'B') {
      p = ReadSourceName(p + 1, &name, &length);
      if (p == nullptr) return false;
      out.Put("[abi:");
      out.Put(name, length);
      out.Put("]");
    }
    if (!nested) break;
  }
  return *p == '\0';
}

}  // namespace

char* DemangleClassName(const char* mangled) {
  if (mangled == nullptr) return nullptr;
  NameWriter counter(nullptr);
  if (!WriteName(mangled, counter)) return nullptr;
  char* text = static_cast<char*>(std::malloc(counter.Size() + 1));
  if (text == nullptr) return nullptr;
  NameWriter writer(text);
  WriteName(mangled, writer);
  text[writer.Size()] = '\0';
  return text;
}

}  // namespace tvmsg
