// The shared object's version record: the ELF note that ReadProductVersion looks for, holding the
// product and file version of the build (both the project's version).
#include <cstdint>

namespace {

struct VersionNote {
  uint32_t nameSize;
  uint32_t descriptorSize;
  uint32_t type;
  char name[8];  // "tvmsg" and its zero, padded to 4 bytes
  uint32_t productMs;
  uint32_t productLs;
  uint32_t fileMs;
  uint32_t fileLs;
};

constexpr uint32_t Pack(uint32_t high, uint32_t low) { return high << 16 | (low & 0xFFFFu); }

// The assembler gives a section named .note.* the note type; `used` keeps the unreferenced object.
__attribute__((used, section(".note.tvmsg.version"), aligned(4))) const VersionNote versionNote = {
    6,
    16,
    1,
    "tvmsg",
    Pack(TVMSG_RECORD_MAJOR, TVMSG_RECORD_MINOR),
    Pack(TVMSG_RECORD_PATCH, TVMSG_RECORD_TWEAK),
    Pack(TVMSG_RECORD_MAJOR, TVMSG_RECORD_MINOR),
    Pack(TVMSG_RECORD_PATCH, TVMSG_RECORD_TWEAK),
};

}  // namespace
