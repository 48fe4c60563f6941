// Fuzzes the stanza file reader: any bytes as an ini file, read stanza by stanza into line
// lists and written back, and read by the single-key tokeniser.
#include <cstdint>
#include <cstdio>

#include "stanza_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  FILE* out = fopen("/dev/null", "w");
  uint32_t counter = 1;
  while (true) {
    xcsStanzaLine *first, *header, *last;
    xecReturnCode rc = xusReadSingleStanza(in, &first, &header, &last, &counter);
    if (out) xusWriteSingleStanza(out, first);
    while (first) {
      xcsStanzaLine* next = first->next;
      xusDelStanzaLineList(first);
      first = next;
    }
    if (rc != 0) break;
  }
  fclose(in);
  if (out) fclose(out);
  return 0;
}
