// The purge of a subpool's key-file directories: the System V sets their key files name and
// the files themselves, left over from an earlier life of the subpool or at its end.
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ftok.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "semaphore_anchor.h"
#include "subpool_memory.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

// A set is removed only when it is provably one the services made: made by the user that
// purges (the subpool's creator) and of a size they make. A key that names a set of someone
// else leaves that set alone.
bool ours(const semid_ds& ds) {
  return ds.sem_perm.cuid == geteuid() && (ds.sem_nsems == 2 || ds.sem_nsems == xllSEMS_PER_SET);
}

xecReturnCode system_failure(xk::XkFunction function, uint32_t probe, const char* call, int error) {
  xk::reportSystemCallFailure(function, probe, call, error, 0);
  return xecSTOP;
}

}  // namespace

extern "C" {

xecReturnCode xllDeleteFile(const char* path, uint32_t* existed) {
  xk::FunctionTrace trace(xk::fn::xllDeleteFile);
  *existed = 0;
  if (unlink(path) == 0) {
    *existed = 1;
    return trace.exit(0);
  }
  if (errno == ENOENT || errno == 0) return trace.exit(0);
  return trace.exit(system_failure(xk::fn::xllDeleteFile, 16, "unlink", errno));
}

xecReturnCode xllDeleteSemSet(const char* keyFile, uint32_t* more) {
  xk::FunctionTrace trace(xk::fn::xllDeleteSemSet);
  key_t key = xcsFtok(keyFile, 'S');
  if (key == -1) return trace.exit(0);
  int id = semget(key, 0, 0);
  if (id < 0) {
    if (errno == ENOENT) {
      *more = 0;
      return trace.exit(0);
    }
    return trace.exit(system_failure(xk::fn::xllDeleteSemSet, 18, "semget", errno));
  }
  semid_ds ds{};
  if (semctl(id, 0, IPC_STAT, &ds) != 0)
    return trace.exit(system_failure(xk::fn::xllDeleteSemSet, 17, "semctl", errno));
  if (ours(ds) && semctl(id, 0, IPC_RMID) != 0)
    return trace.exit(system_failure(xk::fn::xllDeleteSemSet, 17, "semctl", errno));
  return trace.exit(0);
}

xecReturnCode xllPurgeNames(const char* directory) {
  xk::FunctionTrace trace(xk::fn::xllPurgeNames);
  xecReturnCode rc = 0;
  const std::string dir(directory);
  // The numbered key files first, up to the first that is missing or names no set.
  uint32_t moreSems = 1, moreFiles = 1;
  for (uint16_t n = 1; moreSems && moreFiles && rc == 0 && n != 0; ++n) {
    std::string file = dir + "/" + std::to_string(n);
    xtr_parms("szSemFileName(%s)", file.c_str());
    if (xecReturnCode sub = xllDeleteSemSet(file.c_str(), &moreSems)) {
      xtr_parms("xllDeleteSemSet gave rcsub(%x)", unsigned(sub));
      rc = xecSTOP;
    } else if (xecReturnCode del = xllDeleteFile(file.c_str(), &moreFiles)) {
      xtr_parms("xllDeleteFile gave rcsub(%x)", unsigned(del));
      rc = xecSTOP;
    }
  }
  // Then whatever else is there: moved key files, sockets of dead waiters.
  DIR* d = opendir(directory);
  if (d == nullptr) return trace.exit(system_failure(xk::fn::xllPurgeNames, 13, "opendir", errno));
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) rc = system_failure(xk::fn::xllPurgeNames, 14, "xcsReaddir", errno);
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    uint32_t more = 1, existed = 0;
    xllDeleteSemSet(path.c_str(), &more);
    if (xllDeleteFile(path.c_str(), &existed) != 0) break;
  }
  if (closedir(d) != 0) rc = system_failure(xk::fn::xllPurgeNames, 15, "closedir", errno);
  return trace.exit(rc);
}

xecReturnCode xllCleanUpSems(struct XIHQ* q) {
  xk::FunctionTrace trace(xk::fn::xllCleanUpSems);
  xecReturnCode rc = 0;
  for (const char* word : {"isem", "msem", "esem", "ssem"}) {
    std::string dir = std::string(q->prefix) + "/qmgrs/" + q->name + "/" + word;
    if (xllPurgeNames(dir.c_str()) != 0) rc = xecSTOP_ALL;
  }
  return trace.exit(rc);
}

}  // extern "C"
