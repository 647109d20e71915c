// Platform service: default values of registry keys (HKEY_CLASSES_ROOT).
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg::platform {

enum class RegistryRoot { ClassesRoot };

// The value types the library reads and writes, with the Win32 types they stand for.
enum class RegistryType {
  None,
  String /* REG_SZ */,
  ExpandString /* REG_EXPAND_SZ */,
  Dword /* REG_DWORD */,
  Other
};

struct RegistryValue {
  RegistryType type = RegistryType::None;
  std::string text;     // for String and ExpandString, unexpanded
  uint32_t number = 0;  // for Dword
};

// Reads the default (unnamed) value of `key`. False when the key or its default value is missing.
bool ReadRegistryDefault(RegistryRoot root, const std::string& key, RegistryValue& out);

// Creates `key` when missing and sets its default value. True on success.
bool WriteRegistryDefault(RegistryRoot root, const std::string& key, const RegistryValue& value);

// Deletes `key` (which must have no subkeys). True when it was deleted.
bool DeleteRegistryKey(RegistryRoot root, const std::string& key);

}  // namespace tvmsg::platform
