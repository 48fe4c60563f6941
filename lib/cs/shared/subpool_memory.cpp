// The shared memory of a shared subpool: its phases, connection and clean-up.
#include "subpool_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks.h"
#include "cs_control.h"
#include "extent.h"
#include "ftok.h"
#include "memory_set.h"
#include "mutex_sem.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "subpool_sets.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Builds, joins, leaves and tears down the shared memory of a subpool, rooted in the "SUBPOOL" set
// that holds the subpool's control block. Initialization first makes that set and block without
// mutexes, then adds the mutexes and the connector cells, moving the state from 1 to 2.
// Termination runs the other way: mutexes go first, then the other sets, and "SUBPOOL" last
// because the control block lies in it. Other processes connect by name and reach the control
// block through the set's own. The process's lists of connected sets and of connected subpools are
// kept in step throughout.
constexpr char kSubpoolSet[] = "SUBPOOL";
constexpr uint32_t kSubpoolSetSize = 163352;
constexpr uint32_t kSubpoolSetOptions = xstSET_ZERO | xstSET_MAY_GROW;
// Each slot also carries a 36-byte block handle, so it takes 52 + 36 = 88 bytes, and the 1024
// slots of an extent take 90112 bytes besides its head and bitmap.
constexpr uint32_t kConnectorCellSize = 52;
constexpr uint32_t kConnectorCellsPerExtent = 1024;

// The "SUBPOOL" set of the subpool as this process knows it; the caller holds the list.
SetConnection* subpoolSet(const ConnectedSets& sets, const XIHQ* q) {
  // Null when this process has no connection to the set; callers have to test for it.
  return sets.byShmid(q->self.set.shmid);
}

// A segment belongs to a key file only when its extent header names the segment itself and
// its stored key path is this file's path.
bool segmentBelongsTo(int id, const std::string& path) {
  struct shmid_ds ds;
  // The size is checked before attaching, since a segment smaller than the header could not be
  // read as one.
  if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < sizeof(xstExtentHeader)) return false;
  void* p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void*>(-1)) return false;
  const auto* h = static_cast<const xstExtentHeader*>(p);
  // The order of the tests matters: the total size is held to the real segment size, then the path
  // offset to the total size, and only then is the path read, never past the end.
  bool ours = std::memcmp(h->eye, xstEXTENT_EYE, 4) == 0 && h->ownShmid == id &&
              h->totalSize <= ds.shm_segsz && h->pathOffset >= sizeof *h &&
              h->pathOffset < h->totalSize &&
              strnlen(static_cast<const char*>(p) + h->pathOffset, h->totalSize - h->pathOffset) ==
                  path.size() &&
              std::memcmp(static_cast<const char*>(p) + h->pathOffset, path.data(), path.size()) == 0;
  shmdt(p);
  return ours;
}

// Gives every block of the set's chain no mutex; what termination does before a subpool's
// mutexes go.
void deleteBlockMutexes(xstSetControlBlock* scb, ConnectionRecord& r) {
  // Held for the whole walk, so that no block joins or leaves the chain while its links are
  // followed.
  xllSpinLockRequest(&scb->chainLock, -1);
  for (HSHMEMB at = scb->chainHead; !isNull(at);) {
    xstBlockHeader* h = nullptr;
    // The link to the next block is in the header, so a handle that cannot be resolved ends the
    // walk.
    if (blockHeaderAddress(at, r, &h) != 0) {
      reportUnexpectedRc(fn::xstDestroySemsForBlocksInSet, 6, xecS_E_INVALID_HSMB);
      break;
    }
    xclDeleteMutexMem(h->mutex);
    // giveBlockMutexes passes over a block whose handle is not null, so the handle has to be
    // cleared for a later phase 2 to give it a new mutex.
    h->mutex = NULL_HMTX;
    at = h->previous;
  }
  xllSpinLockRelease(&scb->chainLock);
}

// Gives every block of the set's chain a mutex of its own, except the block of the set's
// process array; what phase 2 does for the blocks made before it. The chain is read under its
// lock and the mutexes are made after it, since their cells may need a block of this set.
// Stops at the first failure, which does not fail the phase.
void giveBlockMutexes(XIHQ* q, xstSetControlBlock* scb, ConnectionRecord& r) {
  std::vector<xstBlockHeader*> blocks;
  xllSpinLockRequest(&scb->chainLock, -1);
  for (HSHMEMB at = scb->chainHead; !isNull(at);) {
    xstBlockHeader* h = nullptr;
    if (blockHeaderAddress(at, r, &h) != 0) {
      reportUnexpectedRc(fn::xstSharedMemInitPhase2, 6, xecS_E_INVALID_HSMB);
      break;
    }
    // A block that already has a mutex is left alone, so its handle is not overwritten.
    if (!sameBlock(at, scb->processArray) && isNull(h->mutex.extent)) blocks.push_back(h);
    at = h->previous;
  }
  xllSpinLockRelease(&scb->chainLock);
  for (xstBlockHeader* h : blocks) {
    xecReturnCode rc = xclCSCreateMutex(q, 0, 0, &h->mutex);
    if (rc != 0) {
      if (rc != xecSTOP && rc != xecSTOP_ALL) reportUnexpectedRc(fn::xstSharedMemInitPhase2, 5, rc);
      break;
    }
  }
}

// Visits each set of the subpool's list other than "SUBPOOL" with a connection of this
// process, attaching it first when there is none.
template <class Visit>
void eachOtherSet(XIHQ* q, ConnectedSets& sets, Visit visit) {
  // The ids are copied first, so the walk does not depend on the subpool's table staying unchanged
  // while a visit destroys sets.
  int32_t ids[xihSUBPOOL_SETS];
  uint32_t n = q->setCount < xihSUBPOOL_SETS ? q->setCount : xihSUBPOOL_SETS;
  for (uint32_t i = 0; i < n; ++i) ids[i] = q->sets[i].shmid;
  for (uint32_t i = 0; i < n; ++i) {
    if (ids[i] == q->self.set.shmid) continue;
    SetConnection* c = sets.byShmid(ids[i]);
    if (c == nullptr) {
      // The new record passes to the list if the entry is added; otherwise it is deleted below and
      // the set is skipped without an error.
      SetConnection made{subpoolHandle(q), nullptr, {}, ids[i], new ConnectionRecord};
      if (xstConnSharedMemSet(ids[i], &made.handle, &made.set, *made.record) != 0 ||
          sets.add(made) != 0) {
        delete made.record;
        continue;
      }
      c = sets.byShmid(ids[i]);
    }
    visit(c);
  }
}

}  // namespace
}  // namespace xk

using namespace xk;

extern "C" {

xecReturnCode xstSharedMemInitPhase1(const char* name, uint16_t attributes, const char* prefix,
                                     XIHQ** block) {
  FunctionTrace trace(fn::xstSharedMemInitPhase1);
  *block = nullptr;
  // Both names must leave room for a terminating null in their fixed fields; this is tested before
  // anything is created.
  if (std::strlen(name) >= xihSUBPOOL_NAME_SIZE || std::strlen(prefix) >= sizeof(XIHQ::prefix))
    return trace.exit(xecS_E_INVALID_NAME);
  // Removes key files and segments left under the same subpool name before new ones are made
  // there.
  xecReturnCode rc = xstCleanUpFileTree(prefix, name);
  if (rc != 0) return trace.exit(rc);
  ConnectedSets sets;
  if (!sets.locked()) return trace.exit(xecC_E_NOT_INIT);
  auto* r = new ConnectionRecord;
  HSHMEMS set{};
  int32_t first = -1;
  xstSetControlBlock* scb = nullptr;
  rc = xstCreateSet(prefix, name, kSubpoolSet, kSubpoolSetSize, kSubpoolSetOptions, &set, &first,
                    &scb, *r);
  HSHMEMB own{};
  // No mutex is asked for, as the subpool has none until phase 2.
  if (rc == 0) rc = xstAllocBlockInExtent(first, sizeof(XIHQ), kBlockZero, *r, set, &own, nullptr);
  if (rc != 0) {
    // A null control block means the set was never made, so there is nothing to destroy.
    if (scb != nullptr) xstDestroySet(scb, *r);
    delete r;
    return trace.exit(rc == xecS_E_NO_MEM ? rc : xecSTOP);
  }
  xstBlockHeader* h = nullptr;
  blockHeaderAddress(own, *r, &h);
  // A block's data starts right behind its 88-byte header, hence h + 1.
  auto* q = reinterpret_cast<XIHQ*>(h + 1);
  std::memcpy(q->eye, xihSUBPOOL_EYE, 4);
  q->length = sizeof(XIHQ);
  std::strncpy(q->name, name, sizeof q->name - 1);
  std::strncpy(q->prefix, prefix, sizeof q->prefix - 1);
  // The slot keeps four bits and the kind tests only the lower three: attributes 0x1F give slot 15
  // and kind 1, 0x12 gives slot 2 and kind 3.
  q->slot = attributes & 0xF;
  q->kind = (attributes & 7) == 7 ? 1 : 3;
  q->blockOffset = own.offset;
  q->attributes = attributes;
  q->handleAttributes = attributes;
  q->shmid = first;
  q->state = 1;
  q->mutex = NULL_HMTX;
  q->connectorCells = NULL_HQCB;
  q->semaphoreBlock = NULL_HSHMEMB;
  q->firstConnector = NULL_HQC;
  q->creatorPid = int32_t(CSCtrl->xihPid);
  q->creatorEuid = geteuid();
  xllSpinLockInit(&q->tagLock);
  xllSpinLockInit(&q->setListLock);
  // Zero is a possible shmid, so unused entries are marked with -1.
  for (xihSubpoolSetRef& e : q->sets) e.shmid = -1;
  // The set was made before its subpool had a handle. The handle is now filled into the set
  // handle, and that in turn into the block handle, the set's control block and the head of its
  // chain.
  set.subpool = subpoolHandle(q);
  own.set = set;
  q->self = own;
  scb->subpool = set.subpool;
  scb->subpoolBlock = own;
  scb->chainHead.set = set;
  // The set is entered in the subpool's own table too, which is why eachOtherSet has to skip it by
  // shmid.
  q->sets[0] = {first, {}, 0, 0};
  std::strncpy(q->sets[0].name, kSubpoolSet, sizeof q->sets[0].name);
  q->setCount = 1;
  rc = sets.add({set.subpool, scb, set, first, r});
  if (rc == 0) rc = addConnectedSubpool(set.subpool, q);
  if (rc != 0) {
    // Both lists let go of the set before its memory and record go, so no entry is left pointing
    // at them.
    removeConnectedSubpool(set.subpool);
    sets.remove(first);
    xstDestroySet(scb, *r);
    delete r;
    return trace.exit(rc);
  }
  *block = q;
  return trace.exit(0);
}

xecReturnCode xstSharedMemInitPhase2(XIHQ* q) {
  ComponentInterfaceTrace trace(fn::xstSharedMemInitPhase2);
  xecReturnCode rc = xclCSCreateMutex(q, 0, 0, &q->mutex);
  if (rc == 0) {
    ConnectedSets sets;
    // A failure to give a block its mutex does not reach rc; only the subpool's own mutex and the
    // cells decide whether the phase succeeds.
    if (SetConnection* c = subpoolSet(sets, q)) giveBlockMutexes(q, c->set, *c->record);
    eachOtherSet(q, sets, [q](SetConnection* c) { giveBlockMutexes(q, c->set, *c->record); });
  }
  HQCB cells = NULL_HQCB;
  if (rc == 0) {
    HSHMEMS set = q->self.set;
    rc = xcsAllocateQuickCellBlock(set, kConnectorCellSize, kConnectorCellsPerExtent, &cells);
  }
  if (rc != 0) {
    // Takes back the mutexes made so far and returns the state to 1; the set and its control block
    // remain for termination phase 2.
    xstSharedMemTermPhase1(q);
    return trace.exit(rc == xecSTOP || rc == xecSTOP_ALL || rc == xecS_E_NO_MEM ? rc : xecSTOP);
  }
  q->connectorCells = cells;
  // Set last, once the mutexes and the connector cells are in place.
  q->state = 2;
  return trace.exit(0);
}

// Serves both as the first step of termination and as the way back from a failed phase 2. Sets,
// blocks and connections stay.
xecReturnCode xstSharedMemTermPhase1(XIHQ* q) {
  q->state = 1;  // blocks allocated from now on get no mutex
  ConnectedSets sets;
  if (SetConnection* c = subpoolSet(sets, q)) deleteBlockMutexes(c->set, *c->record);
  eachOtherSet(q, sets, [](SetConnection* c) { deleteBlockMutexes(c->set, *c->record); });
  xclDeleteMutexMem(q->mutex);
  q->mutex = NULL_HMTX;
  return 0;
}

xecReturnCode xstSharedMemTermPhase2(XIHQ* q) {
  FunctionTrace trace(fn::xstSharedMemTermPhase2);
  // The handle, name, prefix and shmid are copied now because q lies in the set destroyed below,
  // and they are needed after that.
  HSUBPOOL handle = subpoolHandle(q);
  std::string name(q->name, strnlen(q->name, sizeof q->name));
  std::string prefix(q->prefix, strnlen(q->prefix, sizeof q->prefix));
  int32_t subpoolShmid = q->self.set.shmid;
  ConnectedSets sets;
  eachOtherSet(q, sets, [&](SetConnection* c) {
    // Saved before the set is destroyed, as it is still needed to remove the entry afterwards.
    int32_t id = c->firstShmid;
    xstDestroySet(c->set, *c->record);
    delete c->record;
    sets.remove(id);
  });
  // Looked up only after the visits, which add and remove entries of the same list.
  SetConnection* c = sets.byShmid(subpoolShmid);
  if (c == nullptr) {
    // Even without a connection, the key files and the segments that belong to them are cleared
    // away.
    xstCleanUpFileTree(prefix.c_str(), name.c_str());
    return trace.exit(xecS_E_NOT_CONNECTED);
  }
  // The entry refers to q, so it goes while q can still be reached.
  removeConnectedSubpool(handle);
  xecReturnCode rc = xstDestroySet(c->set, *c->record);
  delete c->record;
  sets.remove(subpoolShmid);
  xstCleanUpFileTree(prefix.c_str(), name.c_str());
  return trace.exit(rc);
}

xecReturnCode ConnectToSubpoolSharedMem(const char* name, const char* prefix, uint16_t,
                                        XIHQ** block) {
  FunctionTrace trace(fn::ConnectToSubpoolSharedMem);
  *block = nullptr;
  ConnectedSets sets;
  if (!sets.locked()) return trace.exit(xecC_E_NOT_INIT);
  auto* r = new ConnectionRecord;
  HSHMEMS set{};
  int32_t first = -1;
  xstSetControlBlock* scb = nullptr;
  xecReturnCode rc = xstConnSharedMemSetByName(prefix, name, kSubpoolSet, &set, &first, &scb, *r);
  xstBlockHeader* h = nullptr;
  // The set's control block names the block that holds the subpool's control block, which is how a
  // connector finds it without knowing its offset.
  if (rc == 0 && blockHeaderAddress(scb->subpoolBlock, *r, &h) != 0) rc = xecS_E_MEM_SET_NOT_FOUND;
  XIHQ* q = h == nullptr ? nullptr : reinterpret_cast<XIHQ*>(h + 1);
  // The rc test also protects this access, since q may be null when an earlier step failed.
  if (rc == 0 && std::memcmp(q->eye, xihSUBPOOL_EYE, 4) != 0) rc = xecS_E_MEM_SET_NOT_FOUND;
  if (rc == 0) {
    set.subpool = subpoolHandle(q);
    rc = sets.add({set.subpool, scb, set, first, r});
    if (rc == 0) rc = addConnectedSubpool(set.subpool, q);
    // Keeps the two lists in step: a set whose subpool could not be entered does not stay listed.
    if (rc != 0) sets.remove(first);
  }
  if (rc != 0) {
    if (scb != nullptr) xstDisconnectFromSet(scb, *r);
    delete r;
    // Callers learn only two outcomes: no such subpool, or a general failure.
    return trace.exit(rc == xecS_E_MEM_SET_NOT_FOUND ? xecI_E_NO_SUCH_SUBPOOL : xecI_S_FAIL);
  }
  *block = q;
  return trace.exit(0);
}

xecReturnCode DisconnectFromSubpoolSharedMem(XIHQ* q) {
  FunctionTrace trace(fn::DisconnectFromSubpoolSharedMem);
  ConnectedSets sets;
  SetConnection* c = subpoolSet(sets, q);
  if (c == nullptr) return trace.exit(xecS_E_NOT_CONNECTED);
  int32_t id = c->firstShmid;
  HSUBPOOL handle = subpoolHandle(q);
  xecReturnCode rc = xstDisconnectFromSet(c->set, *c->record);  // q is gone after this
  // On a real failure both list entries stay. xecS_I_NO_OTHER_CONNS counts as done and is still
  // passed back to the caller.
  if (rc != 0 && rc != xecS_I_NO_OTHER_CONNS) return trace.exit(rc);
  removeConnectedSubpool(handle);
  delete c->record;
  sets.remove(id);
  return trace.exit(rc);
}

xecReturnCode xstAgentSharedMemTerm(XIHQ* q) {
  ComponentInterfaceTrace trace(fn::xstAgentSharedMemTerm);
  HSUBPOOL handle = subpoolHandle(q);
  xecReturnCode rc = 0;
  {
    ConnectedSets sets;
    // Walks from the end because entries are removed on the way: once entry 2 is gone, 1 and 0 are
    // still where they were.
    for (uint32_t i = sets.count(); i-- > 0;) {
      SetConnection* c = sets.at(i);
      // "SUBPOOL" is left for the last step, as q->self is read on each round and lies in that
      // set.
      if (c->firstShmid == q->self.set.shmid || c->subpool.word[3] != handle.word[3]) continue;
      int32_t id = c->firstShmid;
      rc = xstDisconnectFromSet(c->set, *c->record);
      if (rc != 0 && rc != xecS_I_NO_OTHER_CONNS) break;
      // Clears an informational code, so that it is not taken for a failure after the loop.
      rc = 0;
      delete c->record;
      sets.remove(id);
    }
  }
  if (rc != 0) return trace.exit(rc);
  return trace.exit(DisconnectFromSubpoolSharedMem(q));
}

xecReturnCode xstCleanUpFileTree(const char* prefix, const char* name) {
  FunctionTrace trace(fn::xstCleanUpFileTree);
  std::string dir = std::string(prefix) + "/qmgrs/" + name + "/shmem";
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A directory that cannot be opened, such as that of a subpool not yet made, counts as nothing
  // to clean up.
  if (dfd < 0) return trace.exit(0);
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds; otherwise it has to be closed
    // here, while closedir does it on the normal path.
    close(dfd);
    return trace.exit(0);
  }
  while (dirent* e = readdir(d)) {
    struct stat st;
    // Links are not followed, and whatever is not a regular file stays, which also passes over "."
    // and "..".
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string path = dir + "/" + e->d_name;
    // Size 0 without a create flag only looks up an existing segment. Different files can yield
    // the same key, so the segment's stored path is compared before it is removed.
    int id = shmget(ftokKey(st.st_dev, st.st_ino, 'S'), 0, kExtentMode);
    if (id >= 0 && segmentBelongsTo(id, path)) shmctl(id, IPC_RMID, nullptr);
    // The file goes after the lookup because the key comes from its device and inode; it is
    // removed even when no segment was found.
    unlinkat(dfd, e->d_name, 0);
  }
  closedir(d);
  return trace.exit(0);
}

}  // extern "C"
