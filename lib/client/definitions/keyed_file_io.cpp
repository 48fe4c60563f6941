// Positioned reads and writes and the bounded lock of the keyed record file.
#include "keyed_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "byte_codec.h"
#include "keyed_file.h"

namespace xk::keyed {

// Wraps the POSIX calls on one descriptor so that each function reports success as rflOK and a
// failure as a nonzero errno value. readAt and writeAt loop over partial transfers, and writeWord
// and readChangeWord put single little-endian words on top of them. None of these takes a lock;
// FileLock is a separate object whose lifetime spans the locked work, and its result() must be
// checked, since the constructor can end without the lock.
uint32_t lockWaitMilliseconds = 10000;

// An errno of 0 becomes EIO, because a 0 returned from here would read as success.
uint32_t systemError() { return errno != 0 ? uint32_t(errno) : uint32_t(EIO); }

uint32_t readAt(int fd, void* buffer, size_t n, uint64_t offset, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<uint8_t*>(buffer) + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      // *got is left unset on this path, so it may be used only after rflOK.
      return systemError();
    }
    // End of file is not an error: the loop stops and *got stays below n, which readChangeWord
    // uses to detect a file that is too short.
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return rflOK;
}

uint32_t writeAt(int fd, const void* buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    // pwrite may return 0 without setting errno; clearing it first makes systemError() report EIO
    // then instead of a stale code.
    errno = 0;
    ssize_t r = pwrite(fd, static_cast<const uint8_t*>(buffer) + done, n - done,
                       off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return systemError();
    done += size_t(r);
  }
  return rflOK;
}

uint32_t writeWord(int fd, uint32_t value, uint64_t offset) {
  uint8_t b[4];
  xk::store_le32(b, value);
  return writeAt(fd, b, sizeof b, offset);
}

uint32_t syncData(int fd) { return fdatasync(fd) == 0 ? uint32_t(rflOK) : systemError(); }

uint32_t readChangeWord(int fd, uint64_t& word) {
  uint8_t b[4];
  size_t got;
  if (uint32_t rc = readAt(fd, b, sizeof b, kChangeWordOffset, &got)) return rc;
  // kNoChangeWord is 2^32, one above the largest 32-bit value, so it can't equal a word that was
  // read.
  word = got == sizeof b ? uint64_t(xk::load_le32(b)) : kNoChangeWord;
  return rflOK;
}

namespace {

uint64_t nowMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

}  // namespace

FileLock::FileLock(int fd, short type) : fd_(fd) {
  // Zeroed start and length with SEEK_SET cover the whole file however far it grows, and
  // open-file-description locks require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  uint64_t deadline = nowMilliseconds() + lockWaitMilliseconds;
  long pauseNs = 200000;
  // The non-blocking request is tried at least once, even with a wait of 0.
  while (fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      result_ = systemError();
      return;
    }
    if (nowMilliseconds() >= deadline) {
      result_ = rflLOCK_TIMEOUT;
      return;
    }
    timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    // Pauses run 0.2, 0.4, 0.8 ms and so on up to 25.6 ms, the first value past the 20 ms bound,
    // and then stay there.
    if (pauseNs < 20000000) pauseNs *= 2;
  }
  held_ = true;
}

FileLock::~FileLock() {
  // A lock that was not obtained must not be released, as the unlock would act on whatever the
  // same open file description holds through another object.
  if (!held_) return;
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fcntl(fd_, F_OFD_SETLK, &fl);
}

}  // namespace xk::keyed
