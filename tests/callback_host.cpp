// tvmsg_callback_host: a host whose callbacks throw or call back into the library, run in a folder
// of its own (with the library, the reference downloader and a served document) by the tests.
//   tvmsg_callback_host throw-reply    OUDPMR whose reply callback throws
//   tvmsg_callback_host throw-groups   OnGroupsUpdated throws on the library's refresh thread
//   tvmsg_callback_host reenter        both callbacks have another thread call the exports
// Writes its findings to result.txt beside itself; exit code 0 when the scenario ran through, 4
// when no document arrived.
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "host_library.h"
#include "quiet_callbacks.h"
#include "tvmsg/tvmsg.h"

namespace {

TvmsgFn_LSG lsg;
TvmsgFn_IL il;
TvmsgFn_GetXML getXml;
TvmsgFn_OUDPMR oudpmr;
TvmsgFn_PSGBF psgbf;

enum class Behaviour { Quiet, Throw, Reenter };
std::atomic<Behaviour> behaviour{Behaviour::Quiet};
std::atomic<int> groupUpdates{0};
std::atomic<int> replies{0};
// Calls from another thread made inside a callback that did not finish within 5 s.
std::atomic<int> blocked{0};

// A reply of type 0x1502 (Reply02, slot 2 of ReplyCallback): 4 bytes field1, 4 bytes tail.
uint8_t SendReply02() {
  uint8_t datagram[7 + 8] = {7, 7, 7, 7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8};
  MessageBuffer buffer = {1, datagram, datagram + 7, sizeof datagram};
  return oudpmr(0x0A000001, 17788, 0x1502, &buffer);
}

// Runs every export that takes one of the library's locks on another thread and waits for it:
// a lock held by the calling thread around the callback would keep it from finishing.
void CallExportsFromAnotherThread() {
  std::atomic<bool> done{false};
  std::thread other([&] {
    uint8_t key = 1;
    const ServerAddress* list = nullptr;
    uint16_t count = 0;
    psgbf(&key, 0, &list, &count);
    lsg(nullptr, nullptr, 600000);
    il();
    getXml();
    uint8_t datagram[7 + 8] = {};
    MessageBuffer buffer = {1, datagram, datagram + 7, sizeof datagram};
    oudpmr(0x0A000001, 17788, 0x1203, &buffer);  // Reply03: slot 3, which does nothing
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (done) {
    other.join();
  } else {
    ++blocked;
    other.detach();
  }
}

class Groups : public tvmsg_host::QuietGroups {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {
    ++groupUpdates;
    if (behaviour == Behaviour::Throw) throw std::runtime_error("host failure");
    if (behaviour == Behaviour::Reenter) CallExportsFromAnotherThread();
  }
};

class Replies : public tvmsg_host::QuietReplies {
 public:
  void OnGroupsUpdated(uint32_t, uint32_t) override {}
  void OnReply02(const SenderAddress*, const Reply02*) override {
    ++replies;
    if (behaviour == Behaviour::Throw) throw std::runtime_error("host failure");
    if (behaviour == Behaviour::Reenter) CallExportsFromAnotherThread();
  }
};

Groups groups;
Replies replyObject;

bool AwaitGroupUpdate() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (groupUpdates == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return groupUpdates > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string directory = tvmsg_host::ExecutableDirectory();
  std::ofstream result(directory + "result.txt", std::ios::binary | std::ios::trunc);
  const std::string mode = argc > 1 ? argv[1] : "";
  auto* library = new tvmsg_host::HostLibrary(directory + tvmsg_host::LibraryFileName());
  lsg = library->Get<TvmsgFn_LSG>("LSG");
  il = library->Get<TvmsgFn_IL>("IL");
  getXml = library->Get<TvmsgFn_GetXML>("GetXML");
  oudpmr = library->Get<TvmsgFn_OUDPMR>("OUDPMR");
  psgbf = library->Get<TvmsgFn_PSGBF>("PSGBF");
  if (!lsg || !il || !getXml || !oudpmr || !psgbf) return 2;
  int code = 0;

  if (mode == "throw-reply") {
    behaviour = Behaviour::Quiet;
    lsg(&groups, &replyObject, 600000);
    AwaitGroupUpdate();
    behaviour = Behaviour::Throw;
    try {
      result << "oudpmr=" << static_cast<int>(SendReply02()) << "\n";
    } catch (...) {
      result << "escaped=1\n";
    }
    behaviour = Behaviour::Quiet;
    result << "after=" << static_cast<int>(SendReply02()) << "\n";
    CallExportsFromAnotherThread();
  } else if (mode == "throw-groups") {
    behaviour = Behaviour::Throw;
    lsg(&groups, &replyObject, 600000);
    if (!AwaitGroupUpdate()) code = 4;
    // The refresh goes on past the exception (natively) and ends; a Windows host ends before.
    auto status = library->Get<TvmsgFn_TvmsgGetStatus>("TvmsgGetStatus");
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
      TvmsgStatus record{};
      if (status == nullptr || std::chrono::steady_clock::now() > deadline) break;
      status(&record, sizeof record);
      if (record.state == TVMSG_REFRESH_WAITING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    behaviour = Behaviour::Quiet;
    CallExportsFromAnotherThread();
    result << "survived=1\n";
  } else if (mode == "reenter") {
    behaviour = Behaviour::Reenter;
    lsg(&groups, &replyObject, 600000);
    if (!AwaitGroupUpdate()) code = 4;
    result << "oudpmr=" << static_cast<int>(SendReply02()) << "\n";
  } else {
    code = 1;
  }
  result << "updates=" << groupUpdates << " replies=" << replies << " blocked=" << blocked << "\n";
  result.flush();
  // A host unloads the library before it ends.
  delete library;
  return code;
}
