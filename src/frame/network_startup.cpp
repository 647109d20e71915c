// NetworkStartup.
#include "frame/network_startup.h"

#include <cstdlib>

#include "platform/network.h"
#include "util/message_box.h"
#include "util/texts.h"

namespace tvmsg {

NetworkStartup::NetworkStartup() {
  if (platform::StartNetworking()) return;
  ShowMessageBox(kTextNetworkStartupFailed, kTextErrorCaption, kBoxOk | kBoxIconError);
  platform::StopNetworking();
  std::exit(0);
}

NetworkStartup::~NetworkStartup() { platform::StopNetworking(); }

}  // namespace tvmsg
