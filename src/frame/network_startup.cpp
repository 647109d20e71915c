// NetworkStartup.
#include "frame/network_startup.h"

#include <atomic>
#include <cstdlib>

#include "platform/network.h"
#include "util/message_box.h"
#include "util/texts.h"

namespace tvmsg {
namespace {
std::atomic<NetworkStart> networkStart{nullptr};
std::atomic<bool> processEnding{false};
}  // namespace

void NetworkStartup::ProcessEnding() { processEnding.store(true, std::memory_order_release); }

NetworkStart SetNetworkStartForTest(NetworkStart start) { return networkStart.exchange(start); }

NetworkStartup::NetworkStartup() {
  NetworkStart start = networkStart.load();
  if (start != nullptr ? start() : platform::StartNetworking()) return;
  ShowMessageBox(kTextNetworkStartupFailed, kTextErrorCaption, kBoxOk | kBoxIconError);
  platform::StopNetworking();
  std::exit(0);
}

NetworkStartup::~NetworkStartup() {
  if (!processEnding.load(std::memory_order_acquire)) platform::StopNetworking();
}

}  // namespace tvmsg
