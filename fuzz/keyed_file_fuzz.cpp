// Keyed record file reader and change path over arbitrary file contents: every walk must end
// and stay inside the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "keyed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/keyed_file_fuzz." + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const uint32_t keyLength = 4;
  rflHandle* h = nullptr;
  if (rflOpen(path.c_str(), keyLength, rflMODE_UPDATE, &h) != 0) return 0;
  std::vector<uint8_t> buffer(256);
  uint8_t key[keyLength] = {0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {  // in key order from the smallest key
    uint32_t length = uint32_t(buffer.size());
    uint32_t rc = rflReadK(h, key, buffer.data(), &length, rflREAD_NEXT);
    if (rc != 0 && rc != rflTRUNCATED) break;
    std::copy(rflCurrentKey(h), rflCurrentKey(h) + keyLength, key);
  }
  for (int i = 0; i < 64; ++i) {
    uint32_t length = uint32_t(buffer.size());
    if (rflReadn(h, buffer.data(), &length) > rflTRUNCATED) break;
  }
  const uint8_t record[] = {'z', 'z', 'z', 'z', 1, 2, 3};
  rflWrite(h, record, sizeof record);
  uint32_t length = uint32_t(buffer.size());
  if (rflReadK(h, record, buffer.data(), &length, rflREAD_EQUAL) == 0)
    rflDelete(h, record, keyLength);
  rflClose(h);
  return 0;
}
