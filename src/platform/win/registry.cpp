// Win32 side of the registry service: RegOpenKeyA / RegQueryValueExA / RegCreateKeyA /
// RegSetValueExA / RegDeleteKeyA on the default (unnamed) value of a key.
#include "platform/registry.h"

#include <windows.h>

#include <vector>

namespace tvmsg::platform {
namespace {

// Reads, writes and deletes keys under HKEY_CLASSES_ROOT, converting between raw registry bytes
// and RegistryValue. A read asks for the size, fetches the data and decodes it by type; a write
// encodes first and touches the registry only once the type is known to be supported. OpenKey
// holds the handle in both, so early returns need no clean-up.
HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot:
      break;
  }
  return HKEY_CLASSES_ROOT;
}

// Closes the key on every way out.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  // For one open per object: a second would overwrite key_ and lose the first handle.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool ReadRegistryDefault(RegistryRoot root, const std::string& key, RegistryValue& out) {
  OpenKey k;
  if (RegOpenKeyA(RootKey(root), key.c_str(), k.Out()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(k.Get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  // One spare byte so that a string stored without its terminating zero still ends in one.
  std::vector<BYTE> data(size + 1, 0);
  // Leaves out the spare byte. If the value grew since the size query, the second query fails and
  // so does the read.
  DWORD got = size;
  if (RegQueryValueExA(k.Get(), nullptr, nullptr, &type, data.data(), &got) != ERROR_SUCCESS)
    return false;
  // Reset only after both queries succeed, so a failed read leaves the caller's value alone.
  out = RegistryValue{};
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      out.type = type == REG_SZ ? RegistryType::String : RegistryType::ExpandString;
      std::string text(reinterpret_cast<const char*>(data.data()), got);
      size_t zero = text.find('\0');
      // Stored bytes "ab" plus a zero give got = 3 and the text "ab".
      if (zero != std::string::npos) text.resize(zero);
      out.text = text;
      break;
    }
    case REG_DWORD:
      out.type = RegistryType::Dword;
      // Low byte first: 10 27 00 00 (hex) gives 10000. Shorter data leaves the number as
      // RegistryValue{} set it.
      if (got >= 4) {
        out.number = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
      }
      break;
    default:
      // Still a successful read, but only the type is filled in.
      out.type = RegistryType::Other;
      break;
  }
  return true;
}

bool WriteRegistryDefault(RegistryRoot root, const std::string& key, const RegistryValue& value) {
  DWORD type;
  std::vector<BYTE> data;
  switch (value.type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
      type = value.type == RegistryType::String ? REG_SZ : REG_EXPAND_SZ;
      // The terminating zero is counted in the data length.
      data.assign(value.text.begin(), value.text.end());
      data.push_back(0);
      break;
    case RegistryType::Dword:
      type = REG_DWORD;
      for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<BYTE>(value.number >> shift));
      break;
    default:
      return false;
  }
  OpenKey k;
  // Opens the key if it exists already, otherwise creates it.
  if (RegCreateKeyA(RootKey(root), key.c_str(), k.Out()) != ERROR_SUCCESS) return false;
  return RegSetValueExA(k.Get(), nullptr, 0, type, data.data(), static_cast<DWORD>(data.size())) ==
         ERROR_SUCCESS;
}

// Fails on a key that still has subkeys, so delete those first.
bool DeleteRegistryKey(RegistryRoot root, const std::string& key) {
  return RegDeleteKeyA(RootKey(root), key.c_str()) == ERROR_SUCCESS;
}

}  // namespace tvmsg::platform
