/* msvc_host.c: a host in MSVC's C (clang-cl, lld-link, no C runtime), linked with the MSVC import
 * library tvmsg.lib. Its callback object is the C form: __fastcall slot functions with the unused
 * register parameter, which the library calls as thiscall member functions. It waits for the
 * server groups, lists, builds, decodes one reply and ends the process, which unloads the
 * library. */
#include "tvmsg/tvmsg.h"
/* After the header: the runtime's helpers use its types. */
#include "msvc_runtime.h"

static volatile long groupsUpdated = 0;
static volatile long slotObjectSeen = 1;
static GroupCallbackObject groups;

static void TVMSG_SLOT GroupsUpdated(GroupCallbackObject* self TVMSG_SLOT_PAD, uint32_t one,
                                     uint32_t zero) {
  if (self != &groups) slotObjectSeen = 0;
  if (one == 1 && zero == 0) groupsUpdated = 1;
}

static void TVMSG_SLOT Reply58Arrived(GroupCallbackObject* self TVMSG_SLOT_PAD,
                                      const SenderAddress* from, const Reply58* reply) {
  if (self != &groups) slotObjectSeen = 0;
  PrintReply58(from, reply);
}

void __cdecl HostMain(void) {
  static GroupCallbackVtbl table;
  int waited;
  /* Only slots 1 and 6 are reached by this host: OnGroupsUpdated and the reply of type 0x1758. */
  table.OnGroupsUpdated = GroupsUpdated;
  table.OnReply58 = Reply58Arrived;
  groups.vtbl = &table;
  LSG(&groups, NULL, 60000);
  for (waited = 0; groupsUpdated == 0 && waited < 10000; waited += 10) Sleep(10);
  Print(groupsUpdated ? "groups updated\n" : "groups not updated\n");
  ListBuildAndDecode(PSGBF, MRFBMS, MDSKAMS, OUDPMR);
  Print(slotObjectSeen ? "slots saw their object\n" : "a slot saw another object\n");
  ExitProcess(groupsUpdated && slotObjectSeen ? 0 : 1);
}
