// Win32 side of the message box service.
#include "platform/message_box.h"

#include <windows.h>

namespace tvmsg::platform {

int ShowOwnerlessBox(const std::string& text, const std::string& caption, unsigned style) {
  return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
}

struct DetachedBox {
  HANDLE thread;
};

DetachedBox* ShowOwnerlessBoxDetached(const std::string& text, const std::string& caption,
                                      unsigned style) {
  // The parameters and both texts in one block of the process heap. It is never freed: the thread
  // runs only user32's code, and this library may be gone by the time the box closes.
  const size_t size = sizeof(MSGBOXPARAMSA) + text.size() + 1 + caption.size() + 1;
  auto* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
  if (block == nullptr) return nullptr;
  auto* params = reinterpret_cast<MSGBOXPARAMSA*>(block);
  char* textCopy = block + sizeof(MSGBOXPARAMSA);
  char* captionCopy = textCopy + text.size() + 1;
  CopyMemory(textCopy, text.c_str(), text.size() + 1);
  CopyMemory(captionCopy, caption.c_str(), caption.size() + 1);
  params->cbSize = sizeof(MSGBOXPARAMSA);
  params->lpszText = textCopy;
  params->lpszCaption = captionCopy;
  params->dwStyle = style;
  // MessageBoxIndirectA takes one pointer and is stdcall, as a thread's start routine is.
  HANDLE thread = CreateThread(
      nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(&MessageBoxIndirectA)),
      params, 0, nullptr);
  if (thread == nullptr) {
    HeapFree(GetProcessHeap(), 0, block);
    return nullptr;
  }
  return new DetachedBox{thread};
}

bool DetachedBoxOpen(DetachedBox* box) {
  return box != nullptr && WaitForSingleObject(box->thread, 0) == WAIT_TIMEOUT;
}

void ReleaseDetachedBox(DetachedBox* box) {
  if (box == nullptr) return;
  CloseHandle(box->thread);
  delete box;
}

}  // namespace tvmsg::platform
