// The demangler of the C++ runtime that the DLL links statically. The runtime's only use of it
// in the library is the terminate handler's line "terminate called after throwing an instance of
// '<type>'", and the runtime's own demangler, which reads every mangled name there is, is 46 KB
// of the DLL. This one reads the names of plain and nested classes, which are the names of the
// exceptions the library throws; for any other name the handler prints the mangled name, as it
// does when the runtime's demangler fails. Only the DLL compiles this file (nothing exports it).
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/type_name.h"

// The C++ ABI's interface: status 0 on success, -2 for a name it does not read, -3 for invalid
// arguments. The result is `output` (grown with realloc when shorter than the name) or, when
// `output` is null, storage from malloc; `*length`, when given, receives its size.
extern "C" char* __cxa_demangle(const char* mangled, char* output, size_t* length, int* status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  if (mangled == nullptr || (output != nullptr && length == nullptr)) {
    *status = -3;
    return nullptr;
  }
  char* name = tvmsg::DemangleClassName(mangled);
  if (name == nullptr) {
    *status = -2;
    return nullptr;
  }
  const size_t size = std::strlen(name) + 1;
  if (output != nullptr) {
    if (*length < size) {
      char* grown = static_cast<char*>(std::realloc(output, size));
      if (grown == nullptr) {
        std::free(name);
        *status = -1;
        return nullptr;
      }
      output = grown;
      *length = size;
    }
    std::memcpy(output, name, size);
    std::free(name);
    name = output;
  } else if (length != nullptr) {
    *length = size;
  }
  *status = 0;
  return name;
}
