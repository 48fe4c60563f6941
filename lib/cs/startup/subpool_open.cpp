// The openers of each subpool kind, and the connection, creation, disconnection and
// destruction of shared subpools.
#include "subpool_open.h"

#include <cstring>

#include "holder_liveness.h"
#include "message_catalogue.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "semaphore_tidy.h"
#include "stanza_file.h"
#include "startup.h"
#include "subpool_memory.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"
#include "xk_config.h"

namespace {

// Times an opener looks again at an invalid subpool whose killed users are ending.
constexpr int kLooksAtInvalidSubpool = 3;

// Reads the client exit path of the machine-wide ini file into CSCtrl, on every start-up. The
// path keeps its case: file names are case-sensitive.
void readClientExitPath() {
  char value[XCS_PATH_FIELD] = {};
  xecReturnCode rc = xk::readUYLiniValue("CLIENTEXITPATH:", "EXITSDEFAULTPATH", value,
                                         sizeof value, false);
  CSCtrl->xihClientExitPathRead = 1;
  CSCtrl->xihClientExitPathFound = rc == 0;
  // On failure only the terminator of "" is copied, which makes the stored path empty; on success
  // the whole zero-filled field is copied.
  std::memcpy(CSCtrl->xihClientExitPath, rc == 0 ? value : "", rc == 0 ? sizeof value : 1);
}

// A shared subpool's exit path comes from the ini file of the queue manager the thread is
// connected to, once per subpool.
void readSubpoolExitPath(XIHQ* q) {
  XIHT* t = xihQueryThreadEntry();
  // Without a connected queue manager there is no ini file to look in, so exitPathRead stays 0 and
  // a later open can still fill the path.
  if (t == nullptr || q->exitPathRead != 0 || t->xihConnectedQMName[0] == 0) return;
  char value[sizeof q->exitPath] = {};
  uint32_t found = 0;
  // One byte less than the buffer is offered, so its last zero stays and the text is terminated
  // even at full length.
  xk::readQMiniValue(t->xihConnectedQMName, "EXITPATH:", "EXITSDEFAULTPATH", value,
                     sizeof value - 1, &found, false);
  std::memcpy(q->exitPath, value, sizeof value);
  q->exitPathLength = uint32_t(strnlen(value, sizeof value));
  // Set whether or not a path was found: a missing entry leaves an empty path of length 0 and is
  // not looked for again.
  q->exitPathRead = 1;
  xtr_parms("Exitpath :%s", q->exitPath);
}

const char* prefixOrDataRoot(const char* prefix) { return prefix != nullptr ? prefix : XK_DATA_ROOT; }

// The failures of a creation phase as the opener gives them.
xecReturnCode phaseFailure(xecReturnCode rc, uint32_t probe) {
  // Lack of memory keeps its own code. Everything else becomes xecI_S_FAIL, reported under the
  // given probe unless it is xecSTOP.
  if (rc == xecS_E_NO_MEM) return rc;
  if (rc != xecSTOP) xk::reportUnexpectedRc(xk::fn::CreateSharedSubpool, probe, rc);
  return xecI_S_FAIL;
}

// Gives 0 when the thread has no entry.
uint32_t callingThread() {
  XIHT* t = xihPeekThreadEntry();
  return t != nullptr ? t->xihTid : 0;
}

// Ends this process's use of a subpool it connected to but will not keep.
void dropConnection(XIHQ* q) {
  // The semaphores are tidied first because that step works on q, which must still be attached.
  xllTidyUpSems(q, uint32_t(xllOwnPid()), callingThread());
  DisconnectFromSubpoolSharedMem(q);
}

// The decision of the shared openers on the result of the connection.
xecReturnCode openShared(uint16_t option, uint16_t attributes, const char* name,
                         const char* prefix, XIHQ** block, bool persistent) {
  *block = nullptr;
  // Option 16 only creates and 32 only connects. Option 48 allows both for a persistent subpool
  // but neither for a non-persistent one, which is then refused with xecI_S_INVALID_SOURCE.
  const bool create = option == xcsIC_CREATE ||
                      (option == xcsIC_CREATE_OR_CONNECT && persistent);
  const bool connect = option == xcsIC_CONNECT || (option == xcsIC_CREATE_OR_CONNECT && persistent);
  if (!create && !connect) return xecI_S_INVALID_SOURCE;
  if (name == nullptr) return xecI_S_FAIL;
  prefix = prefixOrDataRoot(prefix);
  xecReturnCode rc = ConnectToSharedSubpool(name, attributes, prefix, block);
  switch (rc) {
    case 0:
      // A create-only open has found an existing subpool: the connection just made is given up
      // again and the open fails.
      if (!connect) {
        dropConnection(*block);
        *block = nullptr;
        return xecI_S_FAIL;
      }
      rc = RegisterConnection(*block);
      if (rc != 0) {
        dropConnection(*block);
        *block = nullptr;
      }
      break;
    case xecI_E_SUBPOOL_ALREADY_CONNECTED:
      if (!connect) return xecI_S_FAIL;
      // On failure nothing is dropped here, unlike in the case above: the attachment was there
      // before this call and belongs to earlier connections of the process.
      rc = RegisterConnection(*block);
      break;
    case xecI_E_NO_SUCH_SUBPOOL:
      if (!create) return xecI_S_FAIL;
      rc = CreateSharedSubpool(name, attributes, prefix, block);
      if (rc != 0) break;
      rc = RegisterConnection(*block);
      // The subpool was created a moment ago by this call and has no registered connection, so it
      // is destroyed rather than left behind; the call also sets *block to null.
      if (rc != 0) DestroySharedSubpool(block);
      break;
    default:
      return rc;
  }
  if (rc == 0) readSubpoolExitPath(*block);
  return rc;
}

}  // namespace

extern "C" {

xecReturnCode InitPrivateSubpool(uint16_t, uint16_t, const char*, const char*,
                                 struct XIHQ** block) {
  if (block != nullptr) *block = nullptr;
  // A private subpool has no block of its own: it is counted as a connection with a null block,
  // and the four unnamed arguments play no part.
  return RegisterConnection(nullptr);
}

xecReturnCode InitClientSubpool(uint16_t, uint16_t, const char*, const char*,
                                struct XIHQ** block) {
  if (block != nullptr) *block = nullptr;
  xecReturnCode rc = RegisterConnection(nullptr);
  // Read even if the registration failed, and without influence on the result: a missing ini entry
  // only leaves the path empty.
  readClientExitPath();
  return rc;
}

xecReturnCode InitExistingSubpool(struct XIHQ* block) {
  if (block == nullptr) return xecI_S_NOT_INIT;
  return RegisterConnection(block);
}

xecReturnCode InitPersistentSharedSubpool(uint16_t option, uint16_t attributes, const char* name,
                                          const char* prefix, struct XIHQ** block) {
  return openShared(option, attributes, name, prefix, block, true);
}

xecReturnCode InitNonPersistentSharedSubpool(uint16_t option, uint16_t attributes,
                                             const char* name, const char* prefix,
                                             struct XIHQ** block) {
  return openShared(option, attributes, name, prefix, block, false);
}

xecReturnCode ConnectToSharedSubpool(const char* name, uint16_t attributes, const char* prefix,
                                     struct XIHQ** block) {
  if (xihSubpoolByName(name, block) == 0) return xecI_E_SUBPOOL_ALREADY_CONNECTED;
  xecReturnCode rc = 0;
  // With the limit at 3, looks 0, 1 and 2 each wait for the ending processes and try again, and
  // look 3 gives up: four attachments and three waits at most.
  for (int look = 0;; ++look) {
    rc = ConnectToSubpoolSharedMem(name, prefix, attributes, block);
    if (rc != 0) return rc;
    std::vector<pid_t> ending;
    rc = xk::validateSubpool(*block, ending);
    // Nobody is left to wait for, so rc is the final verdict on the subpool and is judged after
    // the loop.
    if (ending.empty()) break;
    // Detached before the wait, so that this process does not itself hold on to the invalid
    // subpool; the next look attaches afresh.
    DisconnectFromSubpoolSharedMem(*block);
    *block = nullptr;
    if (look == kLooksAtInvalidSubpool) return xecI_S_FAIL;
    if (xecReturnCode lock = xk::awaitEnd(ending)) return lock;
  }
  // openShared takes this result as leave to create a new subpool of the same name.
  if (rc == xecI_E_NO_SUCH_SUBPOOL) {
    *block = nullptr;
    return rc;
  }
  // A subpool in any state but 2 is not accepted: the connection is dropped and openShared passes
  // xecC_E_NOT_INIT on unchanged.
  if (rc == 0 && (*block)->state != 2) rc = xecC_E_NOT_INIT;
  if (rc != 0) {
    dropConnection(*block);
    *block = nullptr;
  }
  return rc;
}

xecReturnCode CreateSharedSubpool(const char* name, uint16_t attributes, const char* prefix,
                                  struct XIHQ** block) {
  xk::FunctionTrace trace(xk::fn::CreateSharedSubpool);
  XIHQ* q = nullptr;
  xecReturnCode rc = xstSharedMemInitPhase1(name, attributes, prefix, &q);
  if (rc != 0) return trace.exit(phaseFailure(rc, 91));
  q->creatorStartStamp = xllStartStamp(xllOwnStartTime());
  // These two record how far the creation got, for the undo below.
  bool semaphores = false, phase2 = false;
  rc = xllSemsInit(q);
  if (rc == 0) {
    semaphores = true;
    rc = xstSharedMemInitPhase2(q);
    if (rc != 0) rc = phaseFailure(rc, 93);
  } else if (rc != xecS_E_NONE) {
    // Reached for failures other than xecS_E_NONE, which keeps its code; xecSTOP_ALL becomes
    // xecI_S_FAIL without a report.
    if (rc != xecSTOP_ALL) xk::reportUnexpectedRc(xk::fn::CreateSharedSubpool, 92, rc);
    rc = xecI_S_FAIL;
  }
  if (rc == 0) {
    phase2 = true;
    rc = xeeInitialize();
    if (rc != 0 && rc != xecF_E_UNEXPECTED_SYSTEM_RC) {
      xk::reportUnexpectedRc(xk::fn::CreateSharedSubpool, 94, rc);
      rc = xecI_S_FAIL;
    }
  }
  if (rc != 0) {
    // Undo in the same order as DestroySharedSubpool. If the semaphores failed, only the last call
    // runs, as the first phase had already succeeded; if xeeInitialize failed, all three run.
    if (phase2) xstSharedMemTermPhase1(q);
    if (semaphores) xllSemsTerm(q);
    xstSharedMemTermPhase2(q);
    return trace.exit(rc);
  }
  *block = q;
  return trace.exit(0);
}

xecReturnCode DisconnectFromSharedSubpool(struct XIHQ** block) {
  if (block == nullptr || *block == nullptr) return xecI_S_INVALID_SCOPE;
  // xecI_E_NO_SUCH_SUBPOOL here means there is nothing left to detach from, so the disconnect
  // counts as done. Other results are not kept: the ordinary detach decides.
  xecReturnCode rc = DestroyInvalidSubpool(*block);
  if (rc != xecI_E_NO_SUCH_SUBPOOL) {
    rc = DisconnectFromSubpoolSharedMem(*block);
    if (rc != 0 && rc != xecS_I_NO_OTHER_CONNS) {
      xk::reportUnexpectedRc(xk::fn::xcsTerminate, 2, rc);
      rc = xecI_S_FAIL;
    }
  } else {
    rc = 0;
  }
  *block = nullptr;
  return rc;
}

xecReturnCode DestroySharedSubpool(struct XIHQ** block) {
  if (block == nullptr || *block == nullptr) return xecI_S_INVALID_SCOPE;
  XIHQ* q = *block;
  // q is used by each of these steps, so the second termination phase of the shared memory must
  // stay last. Only its result is returned; those of the earlier steps are not looked at.
  xllTidyUpSems(q, uint32_t(xllOwnPid()), callingThread());
  xstSharedMemTermPhase1(q);
  xllSemsTerm(q);
  xecReturnCode rc = xstSharedMemTermPhase2(q);
  *block = nullptr;
  return rc;
}

}  // extern "C"
