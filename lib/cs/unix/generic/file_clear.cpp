/*
 * Zero-fills a descriptor from its current offset by repeatedly writing one shared block of zeros.
 */
#include "file_clear.h"

#include <unistd.h>

namespace {
constexpr size_t kPiece = 1024;
const char kZeros[kPiece] = {};
}  // namespace

extern "C" ssize_t fclear(int fd, size_t length) {
  for (size_t i = 0; i < length / kPiece; ++i) {
    if (write(fd, kZeros, kPiece) == -1) return -1;
  }
  // For 2500 bytes this writes the remaining 452, and 452 is the result.
  return write(fd, kZeros, length % kPiece);
}
