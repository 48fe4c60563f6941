// The lock flight log: its control segment, its file and its records.
#include "flight_log.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "cs_control.h"
#include "sleep.h"

namespace {

constexpr int kSegmentMode = 0660;
constexpr int kTimeStampEvery = 100;
constexpr int kBusySpinLimit = 10000;  // a tool changes a few bytes; past this the name is not read

uint32_t zeroWord = 0;
std::mutex processLock;  // this process's attachment and file
xllFlogitSegment* segment = nullptr;
int fd = -1;
uint32_t openedGeneration = 0;
bool helloWritten = false;

// Keeps errno as the caller had it.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

long ownPid() { return CSCtrl != nullptr ? long(CSCtrl->xihPid) : long(getpid()); }

bool openFile() {
  if (fd >= 0) close(fd);
  fd = -1;
  char name[sizeof segment->file];
  uint32_t generation = 0;
  for (int spins = 0;; ++spins) {
    generation = __atomic_load_n(&segment->generation, __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&segment->busy, __ATOMIC_ACQUIRE) != 0) {
      if (spins >= kBusySpinLimit) return false;
      xcsYield();
      continue;
    }
    std::memcpy(name, segment->file, sizeof name - 1);
    name[sizeof name - 1] = 0;
    if (__atomic_load_n(&segment->generation, __ATOMIC_ACQUIRE) == generation) break;
  }
  if (name[0] == 0) return false;
  // The file is the tool's: appended to, never made, and never followed through a link.
  fd = open(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  openedGeneration = generation;
  return fd >= 0;
}

// Attaches the segment (made when missing) and opens the file; false leaves the next call to
// try again.
bool setUp() {
  if (segment == nullptr) {
    int id = shmget(xllFLOGIT_KEY, sizeof(xllFlogitSegment), IPC_CREAT | kSegmentMode);
    if (id < 0) return false;
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) return false;
    auto* s = static_cast<xllFlogitSegment*>(p);
    static const char zeros[4] = {};
    if (std::memcmp(s->eye, zeros, 4) == 0) std::memcpy(s->eye, xllFLOGIT_EYE, 4);
    if (std::memcmp(s->eye, xllFLOGIT_EYE, 4) != 0) {
      shmdt(p);  // someone else's segment under the key
      return false;
    }
    segment = s;
    xllfLogitFlagsP = &segment->on;
  }
  return fd >= 0 || openFile();
}

void writeRecord(const char* text) {
  uint32_t n = __atomic_add_fetch(&segment->sequence, 1, __ATOMIC_ACQ_REL);
  if (__atomic_load_n(&segment->generation, __ATOMIC_ACQUIRE) != openedGeneration && !openFile())
    return;
  char line[1024];
  int used = (segment->options & xllFLOGIT_TIME)
                 ? std::snprintf(line, sizeof line, "%7.7lu %ld %ld %s\n", static_cast<unsigned long>(n),
                                 long(time(nullptr)), ownPid(), text)
                 : std::snprintf(line, sizeof line, "%7.7lu %ld %s\n", static_cast<unsigned long>(n),
                                 ownPid(), text);
  if (used < 0) return;
  size_t length = size_t(used) < sizeof line ? size_t(used) : sizeof line - 1;
  line[length - 1] = '\n';
  ssize_t written = write(fd, line, length);
  (void)written;  // a diagnostic log: a lost line is not reported
}

// One record and, without the time in every record, a time stamp every hundred.
void logLine(const char* text) {
  writeRecord(text);
  if (segment->options & xllFLOGIT_TIME) return;
  if (--segment->countDown < 0) {
    segment->countDown = kTimeStampEvery;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "Time Stamp %ld", long(time(nullptr)));
    writeRecord(stamp);
  }
}

}  // namespace

uint32_t* xllfLogitFlagsP = &zeroWord;

void xk::resetFlightLogForTest() {
  std::lock_guard<std::mutex> hold(processLock);
  if (fd >= 0) close(fd);
  if (segment != nullptr) shmdt(segment);
  fd = -1;
  segment = nullptr;
  helloWritten = false;
  xllfLogitFlagsP = &zeroWord;
}

extern "C" {

void xllFlogit(const char* format, ...) {
  ErrnoKeeper keep;
  std::lock_guard<std::mutex> hold(processLock);
  if (!setUp() || __atomic_load_n(&segment->on, __ATOMIC_ACQUIRE) == 0) return;
  if (!helloWritten && !(segment->options & xllFLOGIT_NO_HELLO)) logLine("Hello");
  helloWritten = true;
  char text[900];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logLine(text);
}

uint32_t xllFlogitSeqNumber(void) {
  ErrnoKeeper keep;
  std::lock_guard<std::mutex> hold(processLock);
  setUp();
  return segment != nullptr ? __atomic_add_fetch(&segment->sequence, 1, __ATOMIC_ACQ_REL) : 0;
}

}  // extern "C"
