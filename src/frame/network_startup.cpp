// NetworkStartup.
#include "frame/network_startup.h"

#include <cstdlib>

#include "frame/attach.h"
#include "platform/network.h"
#include "util/message_box.h"
#include "util/texts.h"

namespace tvmsg {

NetworkStartup::NetworkStartup(NetworkStart start, MessageBoxHook box) {
  if (start != nullptr ? start() : platform::StartNetworking()) return;
  ShowMessageBox(kTextNetworkStartupFailed, kTextErrorCaption, kBoxOk | kBoxIconError, box);
  platform::StopNetworking();
  // The constructor never completes, so exit does not run this object's destructor, while static
  // objects already constructed are still destroyed.
  std::exit(0);
}

NetworkStartup::~NetworkStartup() {
  if (!ProcessEnding()) platform::StopNetworking();
}

}  // namespace tvmsg
