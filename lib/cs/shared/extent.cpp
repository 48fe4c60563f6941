// Extents: System V segments with their key files.
#include "extent.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chunk_tree.h"
#include "ftok.h"
#include "return_codes.h"
#include "system_call_report.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Creates, attaches and destroys System V segments that each begin with an xstExtentHeader, and
// keeps a list of the shmids that make up one set. A segment's key comes from a key file, and the
// file's path is also stored inside the segment, so that a connect by path can verify what it
// found and a destroy knows which file to unlink. The ConnectionRecord tracks what this process
// has attached: create and connect add an entry, disconnect and destroy remove it. The list
// functions hold the list's spin lock while they walk it, and treat the first extent last because
// the list lies in it.
constexpr uint32_t kHeader = sizeof(xstExtentHeader);
// After 50 files moved aside, the next duplicate key falls through to the shmget error path and
// ends as xecSTOP.
constexpr int kRenameLimit = 50;

// 5 becomes 8 and 8 stays 8. Values above UINT32_MAX - 3 would wrap to 0, which is why
// xstCreateExtent checks the size before it rounds.
uint32_t roundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// A shortage is an ordinary result and goes back unreported as xecS_E_NO_MEM; every other errno is
// reported under the given probe and becomes xecSTOP.
xecReturnCode noMemOrStop(int error, XkFunction function, uint32_t probe, const char* call) {
  if (error == ENOMEM || error == ENOSPC) return xecS_E_NO_MEM;
  reportSystemCall(function, probe, call, error);
  return xecSTOP;
}

// Creates (or opens) the empty key file without following a link, and sets its mode through
// the open descriptor.
xecReturnCode createKeyFile(const char* path) {
  // The umask reduces the mode given here, for example 0660 to 0600 under umask 077, so fchmod
  // sets the full mode afterwards.
  int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kExtentMode);
  if (fd < 0) {
    reportSystemCall(fn::xstCreateExtentFile, 28, "open", errno);
    return xecSTOP;
  }
  struct stat st;
  xecReturnCode rc = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A path that is no regular file gets here although fstat succeeded, so errno may be 0 and
    // EINVAL takes its place.
    reportSystemCall(fn::xstCreateExtentFile, 29, "fstat", errno != 0 ? errno : EINVAL);
    rc = xecSTOP;
  } else if (fchmod(fd, kExtentMode) != 0) {
    reportSystemCall(fn::xstCreateExtentFile, 29, "fchmod", errno);  // reported, not fatal
  }
  close(fd);
  return rc;
}

void deleteKeyFile(const char* path) {
  // A file that is already gone counts as deleted. Other failures are just reported, so that a
  // teardown can go on.
  if (unlink(path) != 0 && errno != ENOENT) reportSystemCall(fn::xstDeleteExtentFile, 31, "unlink", errno);
}

// Attaches a segment and checks that it is an extent that names itself: the eye-catcher, its
// own shmid and sizes that fit the segment. The stored path is compared when one is given.
xecReturnCode attachChecked(int32_t shmid, const char* path, uint8_t** address) {
  struct shmid_ds ds;
  // The size the kernel reports is the yardstick for the sizes claimed in the header. Apart from
  // ENOMEM, a failure here means that there is no such extent for the caller.
  if (shmctl(shmid, IPC_STAT, &ds) != 0) return errno == ENOMEM ? xecS_E_NO_MEM : xecS_E_MEM_SET_NOT_FOUND;
  void* p = shmat(shmid, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) return noMemOrStop(errno, fn::xstConnectExtent, 18, "shmat");
  auto* h = static_cast<xstExtentHeader*>(p);
  // The order matters: the segment must be large enough for a header before a header field is
  // read. The limits on pathOffset also keep the subtraction for room below from wrapping.
  bool ok = ds.shm_segsz >= kHeader && std::memcmp(h->eye, xstEXTENT_EYE, 4) == 0 &&
            h->ownShmid == shmid && h->totalSize <= ds.shm_segsz && h->pathOffset >= kHeader &&
            h->pathOffset < h->totalSize;
  if (ok && path != nullptr) {
    const char* stored = static_cast<const char*>(p) + h->pathOffset;
    size_t room = h->totalSize - h->pathOffset;
    // Comparing n + 1 bytes includes the terminator, so a stored "x.0001" does not match "x.000";
    // n < room keeps that comparison inside the extent.
    size_t n = std::strlen(path);
    ok = n < room && std::memcmp(stored, path, n + 1) == 0;
  }
  if (!ok) {
    shmdt(p);
    return xecS_E_MEM_SET_NOT_FOUND;
  }
  *address = static_cast<uint8_t*>(p);
  return 0;
}

void removeMovedAside(const char* path, int count) {
  // Uses the same suffixes as the rename in xstCreateExtent: a count of 2 removes ".1" and then
  // ".0", and a count of 0 does nothing.
  for (int d = count - 1; d >= 0; --d) {
    std::string aside = std::string(path) + "." + std::to_string(d);
    xtr_text(unlink(aside.c_str()) == 0 ? "Removed a temporary file:" : "Couldnt remove a temporary file:");
    xtr_text(aside.c_str());
  }
}

}  // namespace

std::string extentKeyPath(const char* prefix, const char* subpool, const char* set, uint32_t n) {
  char tail[16];
  // The width is a minimum: 0 gives ".000", 12 gives ".012" and 1000 gives ".1000". Ten digits,
  // the dot and the terminator still fit the buffer.
  std::snprintf(tail, sizeof tail, ".%03lu", static_cast<unsigned long>(n));
  return std::string(prefix) + "/qmgrs/" + subpool + "/shmem/" + set + tail;
}

xecReturnCode xstCreateExtent(const char* path, uint32_t size, int32_t* shmid, uint8_t** address,
                              ConnectionRecord& r) {
  FunctionTrace trace(fn::xstCreateExtent);
  uint32_t pathRoom = roundUp4(uint32_t(std::strlen(path) + 1));
  // Keeps the sum below within 32 bits; the 3 stands for the most that rounding up can add. With
  // size 10 and a path of 9 characters, total is kHeader + 12 + 12.
  if (size > UINT32_MAX - kHeader - pathRoom - 3) return trace.exit(xecS_E_TOO_BIG);
  uint32_t total = kHeader + roundUp4(size) + pathRoom;
  int id = -1;
  int renamed = 0;
  xecReturnCode rc = 0;
  for (;;) {
    rc = createKeyFile(path);
    if (rc != 0) break;
    key_t key = xcsFtok(path, 'S');
    if (key == -1) {
      reportSystemCall(fn::xstCreateExtent, 11, "xcsFtok", errno);
      rc = xecSTOP;
      break;
    }
    // IPC_EXCL turns a key in use into EEXIST instead of opening the other segment, so the cleanup
    // at the end can remove only a segment that was made here.
    id = shmget(key, total, kExtentMode | IPC_CREAT | IPC_EXCL);
    if (id >= 0) break;
    if (errno == EEXIST && renamed < kRenameLimit) {
      // Another segment has this key: move the key file aside so that the next one gets
      // another identity and so another key.
      xtr_text("Duplicate key detected, will generate another one.");
      // Renaming instead of unlinking keeps the old file in existence, so its inode cannot be
      // given to the next key file while the loop still runs.
      std::string aside = std::string(path) + "." + std::to_string(renamed);
      if (rename(path, aside.c_str()) != 0) {
        rc = noMemOrStop(errno, fn::xstCreateExtent, 12, "rename");
        break;
      }
      ++renamed;
      continue;
    }
    rc = noMemOrStop(errno, fn::xstCreateExtent, 12, "shmget");
    break;
  }
  removeMovedAside(path, renamed);
  uint8_t* base = nullptr;
  if (rc == 0) {
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) rc = noMemOrStop(errno, fn::xstCreateExtent, 13, "shmat");
    else base = static_cast<uint8_t*>(p);
  }
  if (rc == 0) {
    xstExtentHeader* h = extentHeader(base);
    std::memcpy(h->eye, xstEXTENT_EYE, 4);
    h->firstShmid = 0;
    h->ownShmid = id;
    h->requestedSize = size;
    h->totalSize = total;
    h->freeRoot = 0;
    h->setOffset = 0;
    xllSpinLockInit(&h->lock);
    uint32_t pathSize = pathRoom;
    uint32_t at = 0;
    // All the space behind the header first becomes one free chunk, then the path is allocated
    // from it. A failure in an extent this new is an internal error, hence xecSTOP.
    rc = freeChunk(base, &h->freeRoot, total - kHeader, kHeader);
    if (rc == 0) rc = allocateChunk(base, &h->freeRoot, &pathSize, &at);
    if (rc != 0) {
      reportUnexpectedRc(fn::xstCreateExtent, 14, rc);
      rc = xecSTOP;
    } else {
      std::memcpy(base + at, path, std::strlen(path) + 1);
      h->pathOffset = at;
      // Recorded as the last step, so the failure branch below can detach without having an entry
      // to take back.
      addAttached(r, id, base);
    }
  }
  // base and id show how far the creation got, and just those steps are undone. The output
  // parameters stay unwritten.
  if (rc != 0) {
    if (base != nullptr) shmdt(base);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    deleteKeyFile(path);
    return trace.exit(rc);
  }
  *shmid = id;
  *address = base;
  return trace.exit(0);
}

xecReturnCode xstConnectExtent(int32_t shmid, uint8_t** address, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstConnectExtent);
  // No path is compared, since a shmid names the segment directly whereas a key can collide.
  xecReturnCode rc = attachChecked(shmid, nullptr, address);
  if (rc == 0) addAttached(r, shmid, *address);
  return trace.exit(rc);
}

xecReturnCode xstConnectExtentViaFile(const char* path, uint8_t** address, int32_t* shmid,
                                      ConnectionRecord& r) {
  FunctionTrace trace(fn::xstConnectExtentViaFile);
  key_t key = xcsFtok(path, 'S');
  if (key == -1) return trace.exit(xecS_E_MEM_SET_NOT_FOUND);
  // Size 0 without IPC_CREAT looks up an existing segment of whatever size and never makes one.
  int id = shmget(key, 0, kExtentMode);
  if (id < 0) {
    if (errno == ENOENT) return trace.exit(xecS_E_MEM_SET_NOT_FOUND);
    reportSystemCall(fn::xstConnectExtentViaFile, 16, "shmget", errno);
    return trace.exit(xecSTOP);
  }
  // A segment that merely shares the key (another product's, or one planted there) is not
  // this extent: it must name its own shmid and this key file.
  xecReturnCode rc = attachChecked(id, path, address);
  if (rc == 0) {
    addAttached(r, id, *address);
    *shmid = id;
  }
  return trace.exit(rc);
}

xecReturnCode xstDisconnectExtent(uint8_t* address, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDisconnectExtent);
  // Must come before shmdt, because the shmid is read from the segment itself.
  removeAttached(r, extentHeader(address)->ownShmid);
  shmdt(address);
  return trace.exit(0);
}

xecReturnCode xstDestroyExtentBySHMID(ConnectionRecord& r, int32_t shmid) {
  FunctionTrace trace(fn::xstDestroyExtentBySHMID);
  uint8_t* base = findAttached(r, shmid);
  // The extent has to be attached by this process, because the key file's path is read from it;
  // callers that hold only a shmid connect first.
  if (base == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
  removeAttached(r, shmid);
  const xstExtentHeader* h = extentHeader(base);
  // Copied out because the stored path disappears with the memset and the detach below. strnlen
  // stops at the end of the extent if no terminator is found.
  std::string path(reinterpret_cast<const char*>(base) + h->pathOffset,
                   strnlen(reinterpret_cast<const char*>(base) + h->pathOffset,
                           h->totalSize - h->pathOffset));
  // Other processes may keep the segment alive after IPC_RMID. With a zeroed header attachChecked
  // refuses it, since pathOffset 0 is below kHeader.
  std::memset(base, 0, h->totalSize);
  shmdt(base);
  shmctl(shmid, IPC_RMID, nullptr);
  deleteKeyFile(path.c_str());
  return trace.exit(0);
}

void xstInitExtentList(xstExtentList* list) {
  xllSpinLockInit(&list->lock);
  list->count = 0;
  for (int32_t& id : list->shmid) id = -1;
}

xecReturnCode xstAddExtentToList(xstExtentList* list, const xstExtentHeader* extent) {
  // The caller holds list->lock. A full list is reported as xecS_E_TOO_BIG, but the caller
  // receives xecSTOP.
  if (list->count >= xstMAX_EXTENTS) {
    reportUnexpectedRc(fn::xstAddExtentToList, 15, xecS_E_TOO_BIG);
    return xecSTOP;
  }
  list->shmid[list->count++] = extent->ownShmid;
  return 0;
}

xecReturnCode xstConnectToAllExtents(xstExtentList* list, int32_t skip, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstConnectToAllExtents);
  xllSpinLockRequest(&list->lock, -1);
  xecReturnCode rc = 0;
  // The count lies in shared memory, so it is clamped before it bounds an index into shmid.
  uint32_t n = list->count < xstMAX_EXTENTS ? list->count : xstMAX_EXTENTS;
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    int32_t id = list->shmid[i];
    uint8_t* address = nullptr;
    // Extents already attached are passed over, which avoids a second entry in the record. A
    // failure ends the loop and leaves the earlier ones attached; attachSet then detaches them.
    if (id != skip && findAttached(r, id) == nullptr) rc = xstConnectExtent(id, &address, r);
  }
  xllSpinLockRelease(&list->lock);
  return trace.exit(rc);
}

xecReturnCode xstDisconnectFromAllExtentsOnList(int32_t first, xstExtentList* list,
                                                ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDisconnectFromAllExtentsOnList);
  xllSpinLockRequest(&list->lock, -1);
  uint32_t n = list->count < xstMAX_EXTENTS ? list->count : xstMAX_EXTENTS;
  for (uint32_t i = 0; i < n; ++i) {
    // Entries that were never attached are skipped, so this also undoes a connect that stopped
    // halfway.
    uint8_t* address = list->shmid[i] == first ? nullptr : findAttached(r, list->shmid[i]);
    if (address != nullptr) xstDisconnectExtent(address, r);
  }
  xllSpinLockRelease(&list->lock);
  // The first extent holds the list, so it goes last, after the lock was given back.
  if (uint8_t* address = findAttached(r, first)) xstDisconnectExtent(address, r);
  return trace.exit(0);
}

xecReturnCode xstDestroyAllExtentsOnList(xstExtentList* list, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDestroyAllExtentsOnList);
  xllSpinLockRequest(&list->lock, -1);
  int32_t first = list->shmid[0];
  xecReturnCode rc = 0;
  uint32_t n = list->count < xstMAX_EXTENTS ? list->count : xstMAX_EXTENTS;
  // Starts at 1 because slot 0 is the first extent, which xstCreateSet adds to the new list. If an
  // extent fails, the first one is kept together with the list.
  for (uint32_t i = 1; i < n && rc == 0; ++i) {
    int32_t id = list->shmid[i];
    uint8_t* address = nullptr;
    if (findAttached(r, id) == nullptr) rc = xstConnectExtent(id, &address, r);
    if (rc == 0) rc = xstDestroyExtentBySHMID(r, id);
  }
  // The lock is part of the first extent, so it has to be released before that extent is wiped and
  // detached.
  xllSpinLockRelease(&list->lock);
  if (rc == 0) {
    uint8_t* address = nullptr;
    if (findAttached(r, first) == nullptr) rc = xstConnectExtent(first, &address, r);
    if (rc == 0) rc = xstDestroyExtentBySHMID(r, first);
  }
  return trace.exit(rc);
}

}  // namespace xk
