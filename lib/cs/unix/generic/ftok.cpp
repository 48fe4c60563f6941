#include "ftok.h"

#include <stdint.h>
#include <sys/stat.h>

namespace xk {

key_t ftokKey(dev_t device, ino_t inode, char id) {
  // The identifier picks the top two bits, so a file's semaphore and memory keys differ there.
  const uint32_t code = id == 'S' ? 0u : id == 'M' ? 1u : 2u;
  const uint32_t key = (static_cast<uint32_t>(device) & 0xFFFu) << 18 | code << 30 |
                       (static_cast<uint32_t>(inode) & 0x3FFFFu);
  return static_cast<key_t>(key);
}

}  // namespace xk

extern "C" key_t xcsFtok(const char* path, char id) {
  struct stat st {};
  if (stat(path, &st) != 0) return -1;
  return xk::ftokKey(st.st_dev, st.st_ino, id);
}
