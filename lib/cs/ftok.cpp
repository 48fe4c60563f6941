#include "ftok.h"

#include <sys/stat.h>

extern "C" key_t xcsFtok(const char* path, char id) {
  struct stat st {};
  if (stat(path, &st) != 0) return -1;
  // The identifier picks the top two bits, so a file's semaphore and memory keys differ there.
  const uint32_t code = id == 'S' ? 0u : id == 'M' ? 1u : 2u;
  const uint32_t key = (static_cast<uint32_t>(st.st_dev) & 0xFFFu) << 18 | code << 30 |
                       (static_cast<uint32_t>(st.st_ino) & 0x3FFFFu);
  return static_cast<key_t>(key);
}
