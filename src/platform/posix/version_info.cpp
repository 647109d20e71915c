// POSIX side of the version-information service. An ELF file stands in for a Windows library
// and its version resource is an ELF note: name "tvmsg", type 1, a 16-byte descriptor holding the
// product version's most and least significant double words and then the file version's, in the
// file's byte order (the library's own note is in version_info_note.cpp). Every read is checked
// against the file's size, so a damaged or foreign file only yields "no record".
#include "platform/version_info.h"

#include <cstring>
#include <fstream>

namespace tvmsg::platform {
namespace {

constexpr uint32_t kSectionNote = 7;  // SHT_NOTE
constexpr uint32_t kVersionNoteType = 1;
constexpr char kNoteName[] = "tvmsg";
// Bounds that no real library reaches; beyond them the file is taken as damaged.
constexpr uint64_t kMaxSectionTable = 4u << 20;
constexpr uint64_t kMaxNoteSection = 1u << 20;

class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    std::streamoff end = in_.tellg();
    if (end > 0) size_ = static_cast<uint64_t>(end);
  }
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, uint64_t count, std::string& out) {
    if (offset > size_ || count > size_ - offset) return false;
    out.assign(static_cast<size_t>(count), '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out.data(), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(in_.gcount()) == count;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// Unsigned numbers of 2, 4 or 8 bytes at `at` in `bytes`, which the caller has sized for them.
class Decoder {
 public:
  explicit Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
  uint64_t Get(const std::string& bytes, size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      size_t index = bigEndian_ ? at + i : at + width - 1 - i;
      v = v << 8 | static_cast<unsigned char>(bytes[index]);
    }
    return v;
  }

 private:
  bool bigEndian_;
};

uint64_t AlignUp(uint64_t v, uint64_t align) { return (v + align - 1) / align * align; }

// Looks through one note section's bytes for the version note.
bool FindVersionNote(const std::string& notes, uint64_t align, const Decoder& d,
                     ProductVersion& out) {
  uint64_t at = 0;
  while (notes.size() >= 12 && at <= notes.size() - 12) {
    uint64_t nameSize = d.Get(notes, static_cast<size_t>(at), 4);
    uint64_t descSize = d.Get(notes, static_cast<size_t>(at) + 4, 4);
    uint64_t type = d.Get(notes, static_cast<size_t>(at) + 8, 4);
    uint64_t name = at + 12;
    uint64_t desc = name + AlignUp(nameSize, align);
    uint64_t next = desc + AlignUp(descSize, align);
    if (desc > notes.size() || descSize > notes.size() - desc) return false;
    if (type == kVersionNoteType && nameSize == sizeof kNoteName &&
        std::memcmp(notes.data() + name, kNoteName, sizeof kNoteName) == 0 && descSize >= 8) {
      out.mostSignificant = static_cast<uint32_t>(d.Get(notes, static_cast<size_t>(desc), 4));
      out.leastSignificant = static_cast<uint32_t>(d.Get(notes, static_cast<size_t>(desc) + 4, 4));
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

bool ReadProductVersion(const std::string& file, ProductVersion& out) {
  FileReader reader(file);
  std::string header;
  if (!reader.Read(0, 64, header) && !reader.Read(0, 52, header)) return false;
  if (header.compare(0, 4,
                     "\x7f"
                     "ELF") != 0)
    return false;
  bool wide = header[4] == 2;
  if (header[4] != 1 && !wide) return false;
  if (header[5] != 1 && header[5] != 2) return false;
  if (wide && header.size() < 64) return false;
  Decoder d(header[5] == 2);

  uint64_t tableOffset = wide ? d.Get(header, 0x28, 8) : d.Get(header, 0x20, 4);
  uint64_t entrySize = d.Get(header, wide ? 0x3A : 0x2E, 2);
  uint64_t count = d.Get(header, wide ? 0x3C : 0x30, 2);
  const uint64_t minEntry = wide ? 64 : 40;
  if (tableOffset == 0 || entrySize < minEntry) return false;
  std::string entry;
  if (count == 0) {
    // More sections than the header's field holds: the count is in the first entry's size.
    if (!reader.Read(tableOffset, entrySize, entry)) return false;
    count = wide ? d.Get(entry, 32, 8) : d.Get(entry, 20, 4);
  }
  if (count == 0 || count > kMaxSectionTable / entrySize) return false;

  std::string table;
  if (!reader.Read(tableOffset, count * entrySize, table)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    size_t base = static_cast<size_t>(i * entrySize);
    if (d.Get(table, base + 4, 4) != kSectionNote) continue;
    uint64_t offset = wide ? d.Get(table, base + 24, 8) : d.Get(table, base + 16, 4);
    uint64_t size = wide ? d.Get(table, base + 32, 8) : d.Get(table, base + 20, 4);
    uint64_t align = wide ? d.Get(table, base + 48, 8) : d.Get(table, base + 32, 4);
    if (size > kMaxNoteSection) continue;
    std::string notes;
    if (!reader.Read(offset, size, notes)) continue;
    if (FindVersionNote(notes, align == 8 ? 8 : 4, d, out)) return true;
  }
  return false;
}

}  // namespace tvmsg::platform
