/*
 * Collects bytes in one heap block that grows as needed. Both operator<< forms end in write, which
 * calls ReAllocateBlock until the new bytes fit and then moves length_ on. The content is measured
 * by length_ and gets no NUL after it. A pointer from getBufferStart holds only until the next
 * growth, which moves the bytes to a new block.
 */
#include "cache.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "method_trace.h"

namespace {
constexpr long kFirstBlock = 16384;
constexpr long kGrowthBudget = 268435456;
constexpr long kSmallestStep = 4096;
// The capacity after one growth; -1 when it would not fit a long.
long grownCapacity(long capacity) {
  // From 16384 the step is 16384, giving 32768; the next step is 8192, giving 40960. Above 65536
  // the quotient falls below 4096, so 100000 grows by half to 150000.
  long step = kGrowthBudget / capacity;
  if (step < kSmallestStep) step = capacity / 2;
  return step > LONG_MAX - capacity ? -1 : capacity + step;
}

}  // namespace

Cache::Cache() { AllocateBlock(); }

Cache::~Cache() {
  MethodTrace trace("Cache::~Cache");
  free(buffer_);
}

long Cache::AllocateBlock() {
  MethodTrace trace("Cache::AllocateBlock");
  buffer_ = static_cast<char*>(malloc(kFirstBlock));
  capacity_ = buffer_ ? kFirstBlock : 0;
  return trace.result(buffer_ ? 1L : 0L);
}

long Cache::ReAllocateBlock() {
  MethodTrace trace("Cache::ReAllocateBlock");
  // The capacity is 0 when the first allocation failed; starting over here also keeps
  // grownCapacity from dividing by 0.
  if (capacity_ <= 0) return trace.result(AllocateBlock());
  long next = grownCapacity(capacity_);
  if (next < 0) return trace.result(0L);
  char* grown = static_cast<char*>(malloc(next));
  if (!grown) return trace.result(0L);
  memcpy(grown, buffer_, length_);
  free(buffer_);
  buffer_ = grown;
  capacity_ = next;
  return trace.result(1L);
}

long Cache::write(const char* data, long length) {
  MethodTrace trace("Cache::write");
  if (length < 0) return trace.result(0L);
  // Works out the growths first, so a length no growth can reach allocates nothing.
  for (long target = capacity_; target - length_ < length;) {
    target = target > 0 ? grownCapacity(target) : kFirstBlock;
    if (target < 0) return trace.result(0L);
  }
  while (capacity_ - length_ < length)
    if (!ReAllocateBlock()) return trace.result(0L);
  if (length > 0) memcpy(buffer_ + length_, data, length);
  length_ += length;
  return trace.result(1L);
}

void* Cache::getBufferStart() {
  MethodTrace trace("Cache::getBufferStart");
  return buffer_;
}

long Cache::getDataLength() {
  MethodTrace trace("Cache::getDataLength");
  return length_;
}

void Cache::flush() {
  MethodTrace trace("Cache::flush");
  // The block is kept, so the next content reuses its capacity.
  length_ = 0;
}

Cache& Cache::operator<<(const char* text) {
  MethodTrace trace("Cache::operator<<(char*)");
  write(text, static_cast<long>(strlen(text)));
  return *this;
}

Cache& Cache::operator<<(long number) {
  MethodTrace trace("Cache::operator<<(long)");
  // Holds the 20 characters of the lowest 64-bit long and the NUL.
  char text[24];
  write(text, snprintf(text, sizeof text, "%li", number));
  return *this;
}
