/* linked.c: the smallest host linked with the installed library. It starts no refresh, so it
 * needs no downloader: the version, IL, PSGBF before any LSG and one build. */
#include <stdio.h>
#include <string.h>

#include "tvmsg/tvmsg.h"

int main(void) {
  uint8_t key = 0, bytes[64];
  const ServerAddress* list = (const ServerAddress*)bytes;
  uint16_t count = 7;
  MdskamsRequest request;
  MessageBuffer out;
  uint8_t used = PSGBF(&key, 0, &list, &count);
  memset(&request, 0, sizeof request);
  out.good = 1;
  out.base = bytes;
  out.cursor = bytes;
  out.capacity = sizeof bytes;
  printf("linked against tvmsg %s\n", TVMSG_VERSION_TEXT);
  printf("IL = %u\n", (unsigned)IL());
  printf("PSGBF before LSG = %u, outputs %s\n", (unsigned)used,
         list == (const ServerAddress*)bytes && count == 7 ? "untouched" : "changed");
  printf("MDSKAMS wrote %u bytes\n", (unsigned)MDSKAMS(&request, &out));
  return 0;
}
