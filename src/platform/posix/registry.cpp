// POSIX stand-in for the Win32 registry: the default values of keys, kept in one per-user text
// file, $TVMSG_REGISTRY_FILE, else $XDG_CONFIG_HOME/tvmsg/registry.txt, else
// $HOME/.config/tvmsg/registry.txt. Each line is "<root>\<key path><TAB><type><TAB><data>", e.g.
// "HKEY_CLASSES_ROOT\tavimoSG<TAB>expand_sz<TAB>/opt/x/libtvmsg.so", with type sz, expand_sz,
// dword (data in decimal) or "-" for a key without a default value; in the data, backslash, tab,
// CR and LF are escaped as \\ \t \r \n, and key names may hold none of the last three. As in the
// registry, key names compare without regard to ASCII case, writing a key creates its missing
// parents, and a key with subkeys is not deleted. The file is replaced whole through a temporary
// file and a rename; lines of another form are dropped.
#include "platform/registry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/posix/config_files.h"

namespace tvmsg::platform {
namespace {

struct Entry {
  std::string key;  // with its root, no leading or trailing backslash
  RegistryValue value;
};

std::string StoreFile() {
  const std::string file = posix::FromEnvironment("TVMSG_REGISTRY_FILE");
  return file.empty() ? posix::ConfigDirectory() + "/registry.txt" : file;
}

const char* RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot:
      break;
  }
  return "HKEY_CLASSES_ROOT";
}

// The full key name, or empty when the path names no key ("", "\", ...). Like the registry, a
// trailing backslash is accepted and doubled ones count once.
std::string FullKey(RegistryRoot root, const std::string& path) {
  std::string key = RootName(root);
  std::string part;
  bool any = false;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') {
      if (!part.empty()) {
        key += '\\';
        key += part;
        any = true;
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (key.find_first_of("\t\r\n") != std::string::npos) return std::string();
  return any ? key : std::string();
}

using posix::SameName;

// True when `key` lies below `ancestor`.
bool IsBelow(const std::string& key, const std::string& ancestor) {
  return key.size() > ancestor.size() && key[ancestor.size()] == '\\' &&
         SameName(key.substr(0, ancestor.size()), ancestor);
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

// A damaged line loses only itself.
std::vector<Entry> Load() {
  std::vector<Entry> entries;
  std::ifstream in(StoreFile(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file edited with CR LF
    size_t tab1 = line.find('\t');
    if (tab1 == std::string::npos) continue;
    size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    Entry e;
    e.key = line.substr(0, tab1);
    std::string type = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string data = Unescape(line.substr(tab2 + 1));
    if (type == "sz") {
      e.value.type = RegistryType::String;
      e.value.text = data;
    } else if (type == "expand_sz") {
      e.value.type = RegistryType::ExpandString;
      e.value.text = data;
    } else if (type == "-") {
      e.value.type = RegistryType::None;
    } else if (type == "dword") {
      e.value.type = RegistryType::Dword;
      e.value.number = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
    } else {
      e.value.type = RegistryType::Other;
    }
    if (!e.key.empty()) entries.push_back(e);
  }
  return entries;
}

bool Store(const std::vector<Entry>& entries) {
  std::ostringstream text;
  for (const Entry& e : entries) {
    text << e.key << '\t';
    switch (e.value.type) {
      case RegistryType::String:
        text << "sz\t" << Escape(e.value.text);
        break;
      case RegistryType::ExpandString:
        text << "expand_sz\t" << Escape(e.value.text);
        break;
      case RegistryType::Dword:
        text << "dword\t" << e.value.number;
        break;
      case RegistryType::None:
        text << "-\t";
        break;
      default:
        text << "other\t";
        break;
    }
    text << '\n';
  }
  return posix::ReplaceFile(StoreFile(), text.str());
}

}  // namespace

bool ReadRegistryDefault(RegistryRoot root, const std::string& key, RegistryValue& out) {
  std::string full = FullKey(root, key);
  if (full.empty()) return false;
  for (const Entry& e : Load()) {
    if (SameName(e.key, full)) {
      if (e.value.type == RegistryType::None) return false;
      out = e.value;
      return true;
    }
  }
  return false;
}

bool WriteRegistryDefault(RegistryRoot root, const std::string& key, const RegistryValue& value) {
  std::string full = FullKey(root, key);
  if (full.empty()) return false;
  if (value.type != RegistryType::String && value.type != RegistryType::ExpandString &&
      value.type != RegistryType::Dword)
    return false;
  std::vector<Entry> entries = Load();
  bool replaced = false;
  for (Entry& e : entries) {
    if (SameName(e.key, full)) {
      e.value = value;
      replaced = true;
    }
  }
  if (!replaced) {
    // Parents first, so that the file reads top-down; the root itself gets no line.
    for (size_t cut = full.find('\\', std::string(RootName(root)).size() + 1);
         cut != std::string::npos; cut = full.find('\\', cut + 1)) {
      std::string parent = full.substr(0, cut);
      bool exists = false;
      for (const Entry& e : entries) exists = exists || SameName(e.key, parent);
      if (!exists) entries.push_back(Entry{parent, RegistryValue{}});
    }
    entries.push_back(Entry{full, value});
  }
  return Store(entries);
}

bool DeleteRegistryKey(RegistryRoot root, const std::string& key) {
  std::string full = FullKey(root, key);
  if (full.empty()) return false;
  std::vector<Entry> entries = Load();
  std::vector<Entry> kept;
  bool found = false;
  for (const Entry& e : entries) {
    if (IsBelow(e.key, full)) return false;
    if (SameName(e.key, full)) {
      found = true;
    } else {
      kept.push_back(e);
    }
  }
  return found && Store(kept);
}

}  // namespace tvmsg::platform
