/* Positioned reads and writes, the bounded whole-file lock and the change word of the keyed
 * record file; private to the keyed file. */
#ifndef XK_CLIENT_KEYED_FILE_IO_H
#define XK_CLIENT_KEYED_FILE_IO_H

#include <stddef.h>
#include <stdint.h>

namespace xk::keyed {

constexpr uint32_t kMagicLength = 4;
constexpr uint32_t kFirstSlot = kMagicLength;
constexpr uint32_t kEndMarkLength = 4;
constexpr uint32_t kDataLengthField = 4;
constexpr uint32_t kReservedField = 8;
constexpr uint32_t kPreviousField = 12;
constexpr uint32_t kNextField = 16;

// The change word is the reserved word of the slot at offset 4, which exists once a record
// was ever written (slots are never merged or given back). Bit 0: a change is in progress or
// was interrupted; bits 1-2: which kind; the rest counts finished changes. Files written
// before it carry 0 there: no change pending, generation 0.
constexpr uint32_t kChangeWordOffset = kFirstSlot + kReservedField;
enum class Change : uint32_t { rewrite = 0, insert = 1, move = 2, remove = 3 };
constexpr bool changePending(uint32_t word) { return (word & 1u) != 0; }
constexpr Change changeKind(uint32_t word) { return Change((word >> 1) & 3u); }
constexpr uint32_t changeStarted(uint32_t word, Change kind) {
  return (word & ~7u) | uint32_t(kind) << 1 | 1u;
}
constexpr uint32_t changeFinished(uint32_t word) { return (word & ~7u) + 8u; }
// What a reader compares: the word, or kNoChangeWord while the file has no slot at offset 4.
constexpr uint64_t kNoChangeWord = uint64_t(1) << 32;

uint32_t systemError();
// Reads up to n bytes; *got tells how many the file had.
uint32_t readAt(int fd, void* buffer, size_t n, uint64_t offset, size_t* got);
uint32_t writeAt(int fd, const void* buffer, size_t n, uint64_t offset);
uint32_t writeWord(int fd, uint32_t value, uint64_t offset);
uint32_t syncData(int fd);
// The change word as the file holds it now, or kNoChangeWord; 0 or an errno.
uint32_t readChangeWord(int fd, uint64_t& word);

// Whole-file advisory lock for one operation, waited for at most lockWaitMilliseconds: a
// writer stopped in mid-change must not stop every reader for good. Open-file-description
// locks belong to the handle's descriptor, so closing another descriptor of the file in this
// process keeps them.
class FileLock {
 public:
  FileLock(int fd, short type);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  uint32_t result() const { return result_; }

 private:
  int fd_;
  bool held_ = false;
  uint32_t result_ = 0;
};

extern uint32_t lockWaitMilliseconds;

}  // namespace xk::keyed

#endif
