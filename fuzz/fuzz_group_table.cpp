// Fuzzes sequences of table changes and selections: replacing, merging, rebuilding, generations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "servergroups/server_endpoint.h"
#include "servergroups/server_group.h"
#include "servergroups/server_group_table.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

volatile uint8_t sink;

struct Held {
  const ServerAddress* list;
  uint16_t count;
  uint32_t marksSince;
};

// A group of up to 7 addresses from the input; bytes may make invalid or repeated records.
std::shared_ptr<tvmsg::ServerGroup> MakeGroup(Reader& in, bool rebuild) {
  auto group = std::make_shared<tvmsg::ServerGroup>();
  int n = in.Byte() % 8;
  for (int i = 0; i < n; ++i) {
    tvmsg::ServerEndpoint address;
    for (uint8_t& b : address.address) b = in.Byte();
    address.port = static_cast<uint16_t>(in.Byte() % 4);
    group->AddHost(address);
  }
  if (rebuild) group->Rebuild();
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvmsg::DecimalToInt32(std::string(reinterpret_cast<const char*>(data), size).c_str());

  Reader in{data, size};
  tvmsg::ServerGroupTable table;
  std::vector<Held> held;
  // The group the table stores under each key, as far as its answers tell: the one last
  // inserted or replaced (a merge keeps the stored group). Weak, so that only the table keeps
  // a group alive and an early free stays visible.
  std::weak_ptr<tvmsg::ServerGroup> stored[256];
  while (in.More()) {
    uint8_t op = in.Byte();
    uint8_t key = in.Byte();
    switch (op % 6) {
      case 0:
      case 1: {
        std::shared_ptr<tvmsg::ServerGroup> group = MakeGroup(in, (op & 0x10) != 0);
        const bool replace = op % 6 == 0;
        if (table.AddChild(key, group, replace) && (replace || stored[key].expired()))
          stored[key] = group;
        break;
      }
      case 2: {
        const ServerAddress* list = nullptr;
        uint16_t count = 0;
        table.Select(&key, (op & 0x80) ? 1 : 0, &list, &count);
        if ((list == nullptr) != (count == 0)) std::abort();
        for (uint16_t i = 1; i < count; ++i) {
          if (std::memcmp(&list[i - 1], &list[i], 6) >= 0) std::abort();  // sorted and distinct
        }
        if (list != nullptr) held.push_back({list, count, 0});
        break;
      }
      case 3:
        table.MarkChangeInstalled();
        for (Held& h : held) ++h.marksSince;
        break;
      case 4:
        table.SetMaskBit(key);
        break;
      default:
        // An address added to a stored group leaves its list stale for the next selection.
        if (std::shared_ptr<tvmsg::ServerGroup> group = stored[key].lock()) {
          tvmsg::ServerEndpoint address;
          for (uint8_t& b : address.address) b = in.Byte();
          address.port = 1;
          group->AddHost(address);
        }
        break;
    }
    // A list stays readable until the second generation after it was handed out has ended;
    // reading it lets AddressSanitizer see an early free.
    for (const Held& h : held) {
      if (h.marksSince < 2) {
        for (uint16_t i = 0; i < h.count; ++i) sink = h.list[i].address[0];
      }
    }
  }
  return 0;
}
