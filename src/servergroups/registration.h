// Self-registration of the library file under HKEY_CLASSES_ROOT\tavimoSG, guarded by a
// comparison of dotted four-part version texts.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg {

// The registry key (under HKEY_CLASSES_ROOT, with its trailing backslash) whose default value
// names the registered file.
extern const char kRegistrationKey[];

// 1 when `candidate` is a higher version than `installed`, else 0. Each text is split at "."
// (empty pieces count, a trailing "." adds none), the first four pieces are read as signed 32-bit
// decimals (missing ones are 0, later ones ignored) and compared in order. Never throws.
uint32_t IsNeedUpdate(const std::string& candidate, const std::string& installed) noexcept;

// "%d.%d.%d.%d" of the product version in the file's version record; "0.0.0.0" when the file is
// missing or has none.
std::string FileVersionText(const std::string& file);

// Points the registry entry at `ownFile` (as REG_EXPAND_SZ) unless the file it names now has a
// version at least as high as ownFile's. A write failure leaves the entry as it was; an empty
// `ownFile` (its name could not be read) writes nothing.
void RegisterLibrary(const std::string& ownFile);

// Deletes the registry key; it stays when it has subkeys or cannot be deleted.
void UnregisterLibrary();

}  // namespace tvmsg
