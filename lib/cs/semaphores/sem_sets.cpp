// System V semaphore sets and the operations on their single semaphores.
#include "sem_sets.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cs_control.h"
#include "ftok.h"
#include "restricted_mode.h"
#include "return_codes.h"
#include "subpool_memory.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

// Compared with "greater than" in xllSemReq, so a request of 50 ms still ends after the one
// attempt and 51 is the first value that waits.
constexpr int32_t kImmediateLimitMs = 50;
constexpr uint32_t kOpenToAll = 0x100;

// Borrows the caller's memory. The pointers have to stay valid until report returns, which holds
// for the locals and parameters handed to it here.
struct DumpArea {
  const char* label;
  const void* address;
  uint32_t length;
};

// A failed system call: one report with its dump areas; the caller's result is xecSTOP.
xecReturnCode report(xk::XkFunction function, uint32_t probe, const char* call, int error,
                     std::initializer_list<DumpArea> areas) {
  // Stays null when the caller gives no areas, as the failing close does. Otherwise the first area
  // opens the list and the rest are added to it.
  xcsDumpList* dump = nullptr;
  uint32_t op = xcsDUMP_NEW;
  for (const DumpArea& a : areas) {
    // The length is cut to 16 bits here, so an area has to be shorter than 64 KiB to be dumped
    // whole.
    xcsBuildDumpPtr(&dump, op, a.label, a.address, uint16_t(a.length));
    op = xcsDUMP_ADD;
  }
  xk::reportSystemCallFailure(function, probe, call, error, uint32_t(error), dump);
  return xecSTOP;
}

// A null subpool gives 0660. Without CSCtrl the process counts as unrestricted, so the attribute
// bit alone decides.
uint32_t set_permission(const XIHQ* subpool) {
  bool open = subpool != nullptr && (subpool->attributes & kOpenToAll) != 0 &&
              (CSCtrl == nullptr || CSCtrl->xihRestrictedMode == 0);
  return open ? 0666 : 0660;
}

// Makes the key file (or finds it) with the permission; 0 or xecSTOP.
xecReturnCode make_key_file(const char* keyFile, uint32_t permission) {
  // No O_EXCL, so a key file that is already there is taken as it is. O_NOFOLLOW makes the open
  // fail when the last part of the path is a symbolic link.
  int fd = open(keyFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, permission);
  if (fd < 0)
    return report(xk::fn::xllGetSemSet, 1, "open", errno,
                  {{"Filename passed to open", keyFile, uint32_t(std::strlen(keyFile))}});
  // The mode given to open is cut by the umask and has no effect on an existing file. With umask
  // 022 a new file asked for as 0660 would come out as 0640, so the mode is set again here.
  if (fchmod(fd, permission) != 0) {
    // Saved first because close may overwrite errno before the report is made.
    int error = errno;
    close(fd);
    return report(xk::fn::xllGetSemSet, 2, "fchmod", error,
                  {{"File descriptor passed to fchmod", &fd, sizeof fd},
                   {"Filename passed to open to get file descriptor", keyFile,
                    uint32_t(std::strlen(keyFile))},
                   {"mode passed to fchmod", &permission, sizeof permission}});
  }
  if (close(fd) != 0) return report(xk::fn::xllGetSemSet, 3, "close", errno, {});
  return 0;
}

// Runs from the newest name back. A file that cannot be removed is just traced, so the result of
// making the set stands.
void remove_moved_files(const std::vector<std::string>& moved) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    bool gone = unlink(it->c_str()) == 0;
    xtr_text(gone ? "Removed a temporary file:" : "Couldnt remove a temporary file:");
    xtr_text(it->c_str());
  }
}

// Each pass makes the key file, derives a key from it and tries to create a set that nobody has
// yet. A taken key moves the file aside and starts the next pass. The two outputs are written on
// success alone, so a caller's preset values survive a failure.
xecReturnCode make_set(const char* keyFile, key_t* keyOut, int32_t* semId, int32_t count,
                       uint32_t permission, std::vector<std::string>& moved) {
  for (int k = 0;; ++k) {
    xecReturnCode rc = make_key_file(keyFile, permission);
    if (rc != 0) return rc;
    key_t key = xcsFtok(keyFile, 'S');
    if (key == -1)
      return report(xk::fn::xllGetSemSet, 5, "xcsFtok", errno,
                    {{"Filename passed to xcsFtok", keyFile, uint32_t(std::strlen(keyFile))}});
    // IPC_EXCL turns an existing set with this key into EEXIST. Without it semget could hand back
    // a set that other code is using.
    int id = semget(key, count, int(permission) | IPC_CREAT | IPC_EXCL);
    if (id >= 0) {
      if (CSCtrl != nullptr && CSCtrl->xihRestrictedMode != 0) xgrChangeSemOwner(id, permission);
      *keyOut = key;
      *semId = id;
      return 0;
    }
    // Kept because the trace and rename calls below can change errno.
    int error = errno;
    // The system's limit on sets or semaphores is reached. It has its own return code and no
    // failure report, so callers can pass it on as "none left".
    if (error == ENOSPC) return xecS_E_NONE;
    // Passes 0 to 49 may move the file, so 50 collisions are got round and the 51st is reported as
    // a failed semget.
    if (error == EEXIST && k < xllMAX_KEY_COLLISIONS) {
      // The set belongs to someone else's file: a new file gets a new inode and a new key.
      xtr_text("Duplicate key detected, will generate another one.");
      // A key file ending in /3 is moved to 3.0 on the first collision and to 3.1 on the second,
      // so the moved files do not replace one another.
      char name[4200];
      std::snprintf(name, sizeof name, "%s.%d", keyFile, k);
      if (rename(keyFile, name) != 0) return report(xk::fn::xllGetSemSet, 4, "rename", errno, {});
      // Noted once the rename has worked, so the caller can remove the file whichever way this
      // function ends.
      moved.emplace_back(name);
      continue;
    }
    return report(xk::fn::xllGetSemSet, 4, "semget", error,
                  {{"key passed to semget", &key, sizeof key},
                   {"Filename used to obtain key", keyFile, uint32_t(std::strlen(keyFile))},
                   {"Number of semaphores required", &count, sizeof count}});
  }
}

// GETVAL or GETPID of one semaphore.
xecReturnCode read_semaphore(xk::XkFunction function, uint32_t probe, int32_t semId,
                             int32_t semNum, int command, int32_t* out) {
  // For these commands semctl returns the value itself, so zero is a valid answer and a negative
  // number is the failure. The output is left alone then.
  int v = semctl(semId, semNum, command);
  if (v >= 0) {
    *out = v;
    return 0;
  }
  return report(function, probe, "semctl", errno,
                {{"SemID passed to semctl", &semId, sizeof semId},
                 {"SemNum passed to semctl", &semNum, sizeof semNum}});
}

// 1500 ms becomes 1 second and 500000000 ns. The rest is widened to long before it is multiplied.
timespec from_ms(int32_t ms) { return timespec{ms / 1000, long(ms % 1000) * 1000000L}; }

// The monotonic clock does not jump when the system time is set, so a deadline computed from it
// stays right.
int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Waits up to timeoutMs; an interruption goes on with the time that is left.
int timed_semop(int32_t semId, sembuf* op, int32_t timeoutMs) {
  // Fixed once before the loop, so repeated signals cannot stretch the wait beyond the time asked
  // for.
  const int64_t deadline = now_ns() + int64_t(timeoutMs) * 1000000;
  timespec left = from_ms(timeoutMs);
  for (;;) {
    if (semtimedop(semId, op, 1, &left) == 0) return 0;
    // semtimedop itself gives EAGAIN when the time runs out. The check below returns the same
    // code, so the caller sees one kind of timeout.
    if (errno != EINTR) return errno;
    int64_t rest = deadline - now_ns();
    if (rest <= 0) return EAGAIN;
    // With 1250000000 ns to go, the next wait is 1 second and 250000000 ns.
    left = timespec{time_t(rest / 1000000000), long(rest % 1000000000)};
  }
}

}  // namespace

extern "C" {

xecReturnCode xllGetSemSet(const char* keyFile, key_t* key, int32_t* semId, int32_t count,
                           struct XIHQ* subpool) {
  xk::FunctionTrace trace(xk::fn::xllGetSemSet);
  std::vector<std::string> moved;
  xecReturnCode rc = make_set(keyFile, key, semId, count, set_permission(subpool), moved);
  // The moved files are kept until make_set is done. While they exist their inodes stay in use, so
  // a new key file cannot be given the same inode and collide again. They are removed after a
  // failure too.
  remove_moved_files(moved);
  return trace.exit(rc);
}

// Sets the count outright instead of adding to it. xllSemsInit uses this to start its semaphores
// at 1, which means free.
xecReturnCode xllSemSetVal(int32_t semId, int32_t semNum, int32_t value) {
  xk::FunctionTrace trace(xk::fn::xllSemSetVal);
  if (semctl(semId, semNum, SETVAL, value) == 0) return trace.exit(0);
  return trace.exit(report(xk::fn::xllSemSetVal, 6, "semctl", errno,
                           {{"SemID passed to semctl", &semId, sizeof semId},
                            {"SemNum passed to semctl", &semNum, sizeof semNum},
                            {"SemValue passed to semctl", &value, sizeof value}}));
}

xecReturnCode xllSemGetVal(int32_t semId, int32_t semNum, int32_t* value) {
  xk::FunctionTrace trace(xk::fn::xllSemGetVal);
  return trace.exit(read_semaphore(xk::fn::xllSemGetVal, 7, semId, semNum, GETVAL, value));
}

// The kernel keeps the process that last operated on the semaphore, which need not be one that
// holds it now.
xecReturnCode xllSemGetPID(int32_t semId, int32_t semNum, pid_t* pid) {
  xk::FunctionTrace trace(xk::fn::xllSemGetPID);
  int32_t p = 0;
  xecReturnCode rc = read_semaphore(xk::fn::xllSemGetPID, 8, semId, semNum, GETPID, &p);
  if (rc == 0) *pid = pid_t(p);
  return trace.exit(rc);
}

// The operation is added to the semaphore's count, so -1 takes it and waits while the count is 0.
// A negative timeout blocks in semop; other timeouts try once without waiting and go on to
// timed_semop when the limit allows it.
xecReturnCode xllSemReq(int32_t semId, int32_t semNum, int32_t timeoutMs, int16_t semOp) {
  xk::FunctionTrace trace(xk::fn::xllSemReq);
  sembuf op{uint16_t(semNum), semOp, 0};
  // Captures the operation by reference, so the dump shows the flags in force when the call
  // failed. The 6 bytes are the three 16-bit fields of sembuf.
  auto failed = [&](uint32_t probe, int error) {
    return report(xk::fn::xllSemReq, probe, "semop", error,
                  {{"SemID passed to semop", &semId, sizeof semId},
                   {"SemOps passed to semop", &op, 6}});
  };
  if (timeoutMs < 0) {
    xtr_text("Indefinite wait required");
    while (semop(semId, &op, 1) != 0) {
      // A signal ends semop without the operation being done, so it is simply issued again.
      if (errno != EINTR) return trace.exit(failed(12, errno));
      xtr_text("semop interrupted by something");
    }
    return trace.exit(0);
  }
  xtr_text("TimeOut is xcsSEM_IMMEDIATE_RETURN");
  op.sem_flg = IPC_NOWAIT;
  int error = semop(semId, &op, 1) == 0 ? 0 : errno;
  if (error == EAGAIN && timeoutMs > kImmediateLimitMs) {
    xtr_text("Timed wait required");
    // The flag has to be cleared, since with IPC_NOWAIT semtimedop would return at once instead of
    // waiting.
    op.sem_flg = 0;
    error = timed_semop(semId, &op, timeoutMs);
  }
  if (error == 0) return trace.exit(0);
  // Running out of time is an ordinary outcome, so it is traced but not reported as a failed call.
  if (error == EAGAIN) {
    xtr_text("Sem not immediately available");
    return trace.exit(xecL_W_TIMEOUT);
  }
  return trace.exit(failed(9, error));
}

// Adds 1 without checking that the semaphore was taken. Call it once for each successful take: a
// second release would raise a lock's count to 2 and let two holders in.
xecReturnCode xllSemRel(int32_t semId, int32_t semNum) {
  xk::FunctionTrace trace(xk::fn::xllSemRel);
  sembuf op{uint16_t(semNum), 1, 0};
  while (semop(semId, &op, 1) != 0) {
    if (errno == EINTR) continue;
    return trace.exit(report(xk::fn::xllSemRel, 15, "semop", errno,
                             {{"SemID passed to semop", &semId, 4},
                              {"SemOps passed to semop", &op, 6}}));
  }
  return trace.exit(0);
}

// Finding and clearing the bit are separate steps on shared memory, so callers must keep others
// off the map meanwhile.
xecReturnCode xllFindSem(uint32_t map[2], int32_t* semNum) {
  xk::FunctionTrace trace(xk::fn::xllFindSem);
  *semNum = -1;
  // The break below leaves just the inner loop; the test of the number found stops the outer one,
  // so one call takes one bit.
  for (int word = 0; word < 2 && *semNum < 0; ++word) {
    for (int bit = 0; bit < 32; ++bit) {
      // Numbers count from the highest bit down. With a map of 0 and 0x40000000, word 1 and bit 1
      // match, which gives number 33.
      uint32_t mask = 0x80000000u >> bit;
      if (map[word] & mask) {
        map[word] &= ~mask;
        *semNum = word * 32 + bit;
        break;
      }
    }
  }
  return trace.exit(0);
}

}  // extern "C"
