// NetworkStartup.
#include "frame/network_startup.h"

#include <atomic>
#include <cstdlib>

#include "platform/network.h"
#include "util/message_box.h"
#include "util/texts.h"

namespace tvmsg {
namespace {
// Constant-initialised and trivially destroyed, so the destructor of a static NetworkStartup in
// another file can still read it.
std::atomic<bool> processEnding{false};
}  // namespace

void NetworkStartup::ProcessEnding() { processEnding.store(true, std::memory_order_release); }

NetworkStartup::NetworkStartup(NetworkStart start, MessageBoxHook box) {
  if (start != nullptr ? start() : platform::StartNetworking()) return;
  ShowMessageBox(kTextNetworkStartupFailed, kTextErrorCaption, kBoxOk | kBoxIconError, box);
  platform::StopNetworking();
  // The constructor never completes, so exit does not run this object's destructor, while static
  // objects already constructed are still destroyed.
  std::exit(0);
}

NetworkStartup::~NetworkStartup() {
  if (!processEnding.load(std::memory_order_acquire)) platform::StopNetworking();
}

}  // namespace tvmsg
