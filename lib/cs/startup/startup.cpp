// xcsInitialize and xcsTerminate: the per-process start-up in its fixed order, its undo, and
// the counting of subpool connections that decides when the services end.
#include "startup.h"

#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "code_conversion.h"
#include "cs_control.h"
#include "pvdr.h"
#include "restricted_mode.h"
#include "return_codes.h"
#include "semop_interrupt.h"
#include "service_module.h"
#include "signal_monitor.h"
#include "signals.h"
#include "subpool_memory.h"
#include "subpool_open.h"
#include "subpool_sets.h"
#include "subpools_lock.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"
#include "user_db.h"
#include "xk_config.h"

int32_t SemopSig2Use = SIGALRM;
HTMTX htmtxCSCtrl = xcsNULL_THREAD_MUTEX;

namespace xk {
StartupStep failStartupStepForTest = StartupStep::none;
}

namespace {

// Opens of this name skip the restricted mode check, and recordOpen keeps the block in
// xihSystemSubpool.
constexpr char kSystemSubpoolName[] = "@SYSTEM";

struct sigaction TempSigAction;
// The action that was in place before installSemopSignal; restoreSemopSignal puts it back, so it
// must not be overwritten in between.
struct sigaction OldSig2UseAction;

bool failsForTest(xk::StartupStep step) { return xk::failStartupStepForTest == step; }

// Compares the whole word, not the kind bits: 0 and 0x0800 match, while 0x0801 is a client subpool
// to AnalyseAttributes but not a mini one here.
bool isMiniAttributes(uint16_t attributes) {
  return attributes == xcsIC_ATTR_PRIVATE || attributes == xcsIC_ATTR_CLIENT;
}

// Process variables: identity of the process and the connected-sets mutex.
xecReturnCode InitProcessVars() {
  if (failsForTest(xk::StartupStep::processVariables)) return xecS_E_NONE;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  const char* login = "UNKNOWN";
  // A failed lookup, an unknown user or an empty name leaves "UNKNOWN". The name found may lie in
  // the local buffer, so it is copied into CSCtrl before this function returns.
  if (xcsGetpwuid(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != 0)
    login = found->pw_name;
  std::memcpy(CSCtrl->xihEyeCatcher, XIH_EYECATCHER, 4);
  CSCtrl->xihLength = sizeof *CSCtrl;
  CSCtrl->xihPid = uint32_t(getpid());
  // The field holds eight characters; a longer login name is cut to fit.
  std::strncpy(CSCtrl->xihUserName, login, sizeof CSCtrl->xihUserName);
  CSCtrl->xihUid = uint32_t(getuid());
  CSCtrl->xihThreaded = 1;
  // The block is zero-filled, and 0 can be a real identifier or descriptor, so -1 marks these as
  // not open.
  CSCtrl->xihTraceLockId = -1;
  CSCtrl->xihTraceSegmentId = -1;
  CSCtrl->xihTraceFd = -1;
  CSCtrl->xihConnectedSetsMutex = xcsNULL_THREAD_MUTEX;
  return xcsCreateThreadMutexSem(&CSCtrl->xihConnectedSetsMutex, 0);
}

// Leaves both pointers to the sets unusable by setting xihConnectedSets to null, which also keeps
// InitPrivateServices from freeing the structure a second time.
void TermProcessVars() {
  if (CSCtrl->xihConnectedSets != nullptr) {
    std::free(CSCtrl->xihConnectedSets->entries);
    std::free(CSCtrl->xihConnectedSets);
    CSCtrl->xihConnectedSets = nullptr;
  }
  if (CSCtrl->xihConnectedSetsMutex != xcsNULL_THREAD_MUTEX)
    xcsDestroyThreadMutexSem(&CSCtrl->xihConnectedSetsMutex);
}

xecReturnCode installSemopSignal() {
  if (const char* text = std::getenv("UYL_SIGNAL_OVERRIDE")) {
    xtr_text("UYL_SIGNAL_OVERRIDE environment variable detected");
    // Text that is no number gives 0 and keeps the signal already chosen, as does a negative
    // number. A number beyond the platform's signals is accepted here, but sigaction then fails
    // and the start-up with it.
    int value = std::atoi(text);
    if (value > 0) SemopSig2Use = value;
  }
  TempSigAction = {};
  TempSigAction.sa_sigaction = xllSignal;
  TempSigAction.sa_flags = SA_SIGINFO;
  // Holds back the other blockable signals while the handler runs.
  sigfillset(&TempSigAction.sa_mask);
  if (failsForTest(xk::StartupStep::semopSignal) ||
      sigaction(SemopSig2Use, &TempSigAction, &OldSig2UseAction) != 0) {
    xk::reportSystemCall(xk::fn::InitPrivateServices, 30, "sigaction", errno);
    return xecI_S_FAIL;
  }
  return 0;
}

// Relies on SemopSig2Use still being the number that installSemopSignal used; otherwise the saved
// action would land on another signal.
void restoreSemopSignal() { sigaction(SemopSig2Use, &OldSig2UseAction, nullptr); }

// The per-process start-up. Each completed step is undone, newest first, when a later one
// fails; CSCtrl is then gone again.
xecReturnCode InitPrivateServices(uint16_t attributes) {
  // Each bit marks a step that the failure path has to undo. When the trace fails to start, done
  // is 1 + 2 + 4 = 7, so the thread layer, the process variables and the signal action are undone,
  // and the trace and exception handling are left alone.
  enum Done { vars = 1, threads = 2, semop = 4, trace = 8, exceptions = 16 };
  unsigned done = 0;
  xecReturnCode rc = 0;

  // TermPrivateServices leaves the block allocated, so a second start-up in the same process comes
  // here with CSCtrl set and keeps its connected sets and mutex instead of running InitProcessVars
  // again.
  if (CSCtrl == nullptr) {
    CSCtrl = static_cast<CSCtrlBlock*>(std::calloc(1, sizeof(CSCtrlBlock)));
    if (CSCtrl == nullptr) return xecS_E_NONE;
    CSCtrl->xihConnectedSets = static_cast<xihConnectedSets*>(std::calloc(1, sizeof(xihConnectedSets)));
    if (CSCtrl->xihConnectedSets == nullptr) {
      std::free(CSCtrl);
      CSCtrl = nullptr;
      return xecS_E_NONE;
    }
    rc = InitProcessVars();
  }
  // Set for a reused block as well, so a later failure releases its sets and mutex before the
  // block itself is freed.
  if (rc == 0) done |= vars;

  if (rc == 0) {
    rc = failsForTest(xk::StartupStep::threadLayer) ? xecF_E_UNEXPECTED_SYSTEM_RC : xppInitialize();
    if (rc != 0) {
      // xecSTOP is not reported at this level; either way the caller sees xecI_S_FAIL.
      if (rc != xecSTOP) xk::reportUnexpectedRc(xk::fn::InitPrivateServices, 22, rc);
      rc = xecI_S_FAIL;
    } else {
      done |= threads;
    }
  }
  if (rc == 0) {
    rc = installSemopSignal();
    if (rc == 0) done |= semop;
  }
  if (rc == 0) {
    rc = failsForTest(xk::StartupStep::trace) ? xecF_E_UNEXPECTED_RC : xtrInitialize();
    if (rc != 0) {
      // xecS_E_NONE goes back to the caller unchanged and unreported; another failure is reported
      // and becomes xecI_S_FAIL.
      if (rc != xecS_E_NONE) {
        xk::reportUnexpectedRc(xk::fn::InitPrivateServices, 21, rc);
        rc = xecI_S_FAIL;
      }
    } else {
      done |= trace;
      xtr_FNC_entry(xk::fn::InitPrivateServices.id(), 0);
    }
  }
  if (rc == 0) {
    // False for the two mini attribute words and for a low digit of 8: 0x1000 gives true, 0x1008,
    // 0 and 0x0800 give false.
    bool wholeProcess = !isMiniAttributes(attributes) && (attributes & 0xF) != 8;
    CSCtrl->xihWholeProcessTrap = wholeProcess;
    rc = xehInitialize(wholeProcess);
    done |= exceptions;  // partly started handling is ended as well
    if (rc == 0 && failsForTest(xk::StartupStep::exceptionHandling)) rc = xecSTOP;
    if (rc != 0) {
      xk::reportUnexpectedRc(xk::fn::InitPrivateServices, 23, rc);
      rc = xecI_S_FAIL;
    }
  }
  if (rc == 0) {
    rc = failsForTest(xk::StartupStep::conversion) ? xecF_E_UNEXPECTED_RC : xxxInitialize();
    if (rc != 0) {
      // xecX_S_REQUEST_FAILED is turned into xecI_S_FAIL without a report; other failures are
      // reported first.
      if (rc != xecX_S_REQUEST_FAILED) xk::reportUnexpectedRc(xk::fn::InitPrivateServices, 24, rc);
      rc = xecI_S_FAIL;
    }
  }
  if (rc == 0) {
    xtr_FNC_retcode(xk::fn::InitPrivateServices.exitId(), 0);
    // Comes last, when no step can fail any more, so that a start-up which fails never marks the
    // services as up.
    xk::setServicesUp(true);
    return 0;
  }

  if (done & exceptions) xehTerminate();
  if (done & threads) xppTerminate();
  if (done & vars) TermProcessVars();
  if (done & trace) {
    xtr_FNC_retcode(xk::fn::InitPrivateServices.exitId(), rc);
    xtrTerminate();
  }
  // The application's action of the semop-interrupt signal comes back as at termination.
  if (done & semop) restoreSemopSignal();
  // Needed when InitProcessVars itself failed: the vars bit is then unset and TermProcessVars has
  // not run. After TermProcessVars the pointer is null and this does nothing.
  if (CSCtrl->xihConnectedSets != nullptr) std::free(CSCtrl->xihConnectedSets);
  std::free(CSCtrl);
  CSCtrl = nullptr;
  return rc;
}

// Ends the services but keeps CSCtrl with its connected sets and mutex. With the services marked
// as down, the next xcsInitialize runs InitPrivateServices again on the same block.
xecReturnCode TermPrivateServices() {
  xk::FunctionTrace trace(xk::fn::TermPrivateServices);
  xehTerminate();
  xk::setServicesUp(false);
  TermServiceModule();
  xppTerminate();
  restoreSemopSignal();
  xtrTerminate();
  xxxTerminate();
  // Puts both lock identifiers back to what a new block holds, 0 from calloc and -1 from
  // InitProcessVars, because the next start-up may reuse this block without initialising them.
  CSCtrl->xihSubpoolsLockId = 0;
  CSCtrl->xihTraceLockId = -1;
  return trace.exit(0);
}

// Set once, under the subpools lock, while threads of the services may already read it: the
// first byte goes last, so a reader that sees it sees the whole prefix.
void DefineDefaultMiniPrefix(const char* prefix) {
  const char* value = prefix != nullptr ? prefix : XK_DATA_ROOT;
  char* field = CSCtrl->xihMiniPrefix;
  // A longer prefix is cut to leave room for the terminator. An empty one leaves the field unset,
  // so a later mini start-up tries again with its own prefix.
  size_t n = strnlen(value, sizeof CSCtrl->xihMiniPrefix - 1);
  if (n == 0) return;
  // For "/a/b" n is 4: bytes 1 to 3 are copied, the terminator goes to byte 4, and byte 0 follows
  // last with release ordering.
  std::memcpy(field + 1, value + 1, n - 1);
  field[n] = '\0';
  __atomic_store_n(&field[0], value[0], __ATOMIC_RELEASE);
}

bool isSharedKind(int kind) {
  return kind == xcsKIND_SHARED_PERSISTENT || kind == xcsKIND_SHARED_NON_PERSISTENT;
}

// The name without a trailing "/@ipcc" (and "\\@ipcc" when asked): the queue manager's name.
std::string queueManagerName(const char* name, bool bothSuffixes) {
  std::string n(name);
  for (const char* suffix : {"/@ipcc", "\\@ipcc"}) {
    if (!bothSuffixes && suffix[0] == '\\') continue;
    // "QM1/@ipcc" has 9 characters and keeps the first 3, "QM1". At most one suffix is removed,
    // and a name without one comes back unchanged.
    if (n.size() >= 6 && n.compare(n.size() - 6, 6, suffix) == 0) {
      n.resize(n.size() - 6);
      break;
    }
  }
  return n;
}

// The caller against the restricted mode of the queue manager a shared subpool belongs to.
xecReturnCode checkRestrictedMode(const char* name) {
  std::string qm = queueManagerName(name, false);
  xgrGetQMIniRestrictedMode(qm.c_str());
  // Once the mode has been read, the caller's group matters only if the mode is on. If it is still
  // unread, the name is tried again cut at its '@'; a name without '@' has nothing more to try and
  // is let through.
  if (CSCtrl->xihRestrictedModeRead)
    return CSCtrl->xihRestrictedMode ? xgrValidateGroupId() : 0;
  size_t at = qm.find('@');
  if (at == std::string::npos) return 0;
  // The character in front of the '@' goes with it: "QM1\@ipcc" names QM1.
  qm.resize(at == 0 ? 0 : at - 1);
  xgrGetQMIniRestrictedMode(qm.c_str());
  return xgrValidateGroupId();
}

// The check is repeated for shared opens until the mode has been read once; from then on
// xihRestrictedModeRead turns it off. An attach is left out, as it goes by the handle of a subpool
// already connected.
bool needsRestrictedModeCheck(uint16_t option, int kind, const char* name) {
  return !CSCtrl->xihRestrictedModeRead && name != nullptr &&
         std::strcmp(name, kSystemSubpoolName) != 0 && option != xcsIC_ATTACH &&
         isSharedKind(kind);
}

// What a successful open leaves in the handle, CSCtrl and the thread block.
void recordOpen(uint16_t option, int kind, const char* name, XIHQ* block, HSUBPOOL* handle) {
  if (handle != nullptr) {
    // An attach may come with attributes 0, which read as private, so the option is tested first;
    // otherwise the handle of a shared subpool would be replaced by the mini one.
    if (option != xcsIC_ATTACH && (kind == xcsKIND_PRIVATE || kind == xcsKIND_CLIENT))
      *handle = xcsIC_MINI_SUBPOOL;
    else if (block != nullptr)
      *handle = xk::subpoolHandle(block);
  }
  // The comparison is bounded by the field, so a name that fills it without a terminator is not
  // read past its end. For the system subpool the thread's queue manager name stays as it was.
  if (block != nullptr && std::strncmp(block->name, kSystemSubpoolName, sizeof block->name) == 0) {
    CSCtrl->xihSystemSubpool = block;
  } else if (isSharedKind(kind) && name != nullptr) {
    XIHT* t = xihQueryThreadEntry();
    if (t != nullptr) {
      std::string qm = queueManagerName(name, true);
      // strncpy adds no terminator when it cuts a long name, hence the explicit zero in the last
      // byte.
      std::strncpy(t->xihQMName, qm.c_str(), sizeof t->xihQMName - 1);
      t->xihQMName[sizeof t->xihQMName - 1] = 0;
    }
  }
}

xecReturnCode openSubpool(uint16_t option, uint16_t attributes, int kind, const char* name,
                          const char* prefix, HSUBPOOL* handle, XIHQ** block) {
  // The handle is input here and the kind is not looked at. If no connected subpool is found, the
  // null block makes InitExistingSubpool answer xecI_S_NOT_INIT.
  if (option == xcsIC_ATTACH) {
    FindConnectedSubpool(handle != nullptr ? *handle : xcsIC_NULL_SUBPOOL, block);
    return InitExistingSubpool(*block);
  }
  switch (kind) {
    case xcsKIND_SHARED_PERSISTENT:
      return InitPersistentSharedSubpool(option, attributes, name, prefix, block);
    case xcsKIND_SHARED_NON_PERSISTENT:
      return InitNonPersistentSharedSubpool(option, attributes, name, prefix, block);
    case xcsKIND_PRIVATE:
      return InitPrivateSubpool(option, attributes, name, prefix, block);
    // Only the client kind gets here, since xcsInitialize has already refused xcsKIND_NONE.
    default:
      return InitClientSubpool(option, attributes, name, prefix, block);
  }
}

// xecI_I_ALREADY_INIT counts as success but is not turned into 0: xcsInitialize hands it on to its
// caller.
bool succeeded(xecReturnCode rc) { return rc == 0 || rc == xecI_I_ALREADY_INIT; }

}  // namespace

extern "C" {

int AnalyseAttributes(uint16_t attributes) {
  // 0x07FF is still private. From 0x0800 up the low 11 bits are ignored, so 0x1001 is shared
  // persistent, while two kind bits together, such as 0x3000, match no case and give xcsKIND_NONE.
  if (attributes < xcsIC_ATTR_CLIENT) return xcsKIND_PRIVATE;
  switch (attributes & xcsIC_ATTR_KIND_MASK) {
    case xcsIC_ATTR_CLIENT: return xcsKIND_CLIENT;
    // Both words give the same kind; the difference survives only in the attributes, which are
    // passed on to the opener.
    case xcsIC_ATTR_SHARED_PERSISTENT:
    case xcsIC_ATTR_SHARED_WHILE_USED: return xcsKIND_SHARED_PERSISTENT;
    case xcsIC_ATTR_SHARED_NON_PERSISTENT: return xcsKIND_SHARED_NON_PERSISTENT;
    default: return xcsKIND_NONE;
  }
}

xecReturnCode xcsInitialize(uint16_t option, uint16_t attributes, const char* name,
                            const char* prefix, HSUBPOOL* handle) {
  xk::FunctionTrace trace(xk::fn::xcsInitialize);
  int kind = AnalyseAttributes(attributes);
  if (kind == xcsKIND_NONE) {
    xk::reportUnexpectedRc(xk::fn::xcsInitialize, 1, attributes, xecI_S_FAIL);
    return trace.exit(xecI_S_FAIL);
  }
  xecReturnCode rc = xcsCreateThreadMutexSem(&htmtxCSCtrl, 0);
  if (rc != 0) {
    xk::reportUnexpectedRc(xk::fn::xcsInitialize, 2, rc);
    return trace.exit(xecI_S_FAIL);
  }
  // From here on the function does not return early: failures travel in rc down to the single
  // release at the end.
  rc = xcsRequestThreadMutexSem(htmtxCSCtrl, xcsTHREAD_MUTEX_WAIT);
  if (rc != 0) {
    xk::reportUnexpectedRc(xk::fn::xcsInitialize, 3, rc);
    return trace.exit(xecI_S_FAIL);
  }

  // A block inherited over fork describes the parent: start afresh.
  if (CSCtrl != nullptr && CSCtrl->xihPid != uint32_t(getpid())) xcsClearCS();

  // Remembers whether this call started the services, because only then may its failure end them;
  // otherwise other connections may still be using them.
  bool startedHere = false;
  if (!xk::servicesUp()) {
    rc = InitPrivateServices(attributes);
    startedHere = rc == 0;
  } else {
    xihQueryThreadEntry();
  }

  if (rc == 0 && needsRestrictedModeCheck(option, kind, name)) rc = checkRestrictedMode(name);

  XIHQ* block = nullptr;
  if (rc == 0) {
    rc = GetSubpoolsLock();
    if (rc == 0) {
      if (isMiniAttributes(attributes) && CSCtrl->xihMiniPrefix[0] == 0)
        DefineDefaultMiniPrefix(prefix);
      rc = openSubpool(option, attributes, kind, name, prefix, handle, &block);
      if (succeeded(rc)) recordOpen(option, kind, name, block, handle);
      // Released whether the open worked or not. A failed release replaces only a successful
      // result, so the first error is the one the caller sees.
      xecReturnCode unlock = ReleaseSubpoolsLock();
      if (succeeded(rc) && unlock != 0) rc = unlock;
    }
  }

  if (succeeded(rc)) {
    // secure_getenv gives null in a set-user-ID or set-group-ID program, so the variable has no
    // effect there.
    const char* module = secure_getenv("VDX_SERVICE_MODULE");
    if (module != nullptr) {
      xecReturnCode mrc = InitServiceModule(module, block);
      if (mrc != 0) {
        // Nothing of this start-up stays behind: its connection goes again.
        uint32_t still = 0;
        UnRegisterConnection(block, &still);
        rc = mrc;
      }
    }
  }
  if (succeeded(rc)) {
    // Looked at on each successful start-up, so the latest one decides for the whole process. Only
    // the exact text "ON" sets the flag; "on" or an unset variable clears it.
    const char* scan = std::getenv("VDX_SCAN_MEMORY_BLOCKS");
    // Atomic: the condemn mark of the same word may be set meanwhile from a signal.
    if (scan != nullptr && std::strcmp(scan, "ON") == 0)
      __atomic_or_fetch(&CSCtrl->xihFlags, uint32_t(xihFLAG_SCAN_MEMORY_BLOCKS), __ATOMIC_SEQ_CST);
    else
      __atomic_and_fetch(&CSCtrl->xihFlags, ~uint32_t(xihFLAG_SCAN_MEMORY_BLOCKS),
                         __ATOMIC_SEQ_CST);
  }
  if (!succeeded(rc) && startedHere) TermPrivateServices();

  xcsReleaseThreadMutexSem(htmtxCSCtrl);
  return trace.exit(rc);
}

xecReturnCode xcsTerminate(HSUBPOOL handle, uint16_t option) {
  xk::FunctionTrace trace(xk::fn::xcsTerminate);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  xecReturnCode rc = xcsRequestThreadMutexSem(htmtxCSCtrl, xcsTHREAD_MUTEX_WAIT);
  bool mutexHeld = rc == 0;
  if (!mutexHeld) xk::reportUnexpectedRc(xk::fn::xcsTerminate, 3, rc);
  bool locked = false;
  if (rc == 0) {
    rc = GetSubpoolsLock();
    locked = rc == 0;
  }

  // The handle outranks the option: a destroy or disconnect asked for the mini subpool becomes
  // xcsIC_END_MINI, and block stays null.
  if (xcsSameSubpool(handle, xcsIC_MINI_SUBPOOL)) option = xcsIC_END_MINI;
  XIHQ* block = nullptr;
  if (option != xcsIC_END_MINI) FindConnectedSubpool(handle, &block);
  // Comes before the connection is ended, while block can still name the subpool; the disconnect
  // and destroy calls below set it to null.
  ServiceModuleConnectionEnd(rc == 0 ? block : nullptr);

  if (rc == 0) {
    uint32_t stillConnected = 0;
    switch (option) {
      case xcsIC_DISCONNECT:
      case xcsIC_DISCONNECT_2:
        rc = UnRegisterConnection(block, &stillConnected);
        if (rc != 0) {
          xtr_text("UnRegisterConnection failed");
        } else if (stillConnected) {
          xtr_text("ProcStillConnected was TRUE");
        } else {
          rc = DisconnectFromSharedSubpool(&block);
          // xecS_I_NO_OTHER_CONNS is information, not failure: it is returned to the caller, and
          // the check for ending the services still runs.
          if (rc != 0 && rc != xecS_I_NO_OTHER_CONNS) xtr_text("DisconnectFromSharedSubpool failed");
        }
        break;
      case xcsIC_DESTROY:
        // Refused before anything is unregistered when the handle names no subpool.
        if (block == nullptr) {
          rc = xecI_S_INVALID_SCOPE;
          break;
        }
        // Unlike a disconnect, a destroy goes ahead whatever stillConnected says.
        rc = UnRegisterConnection(block, &stillConnected);
        if (rc != 0) {
          xtr_text("UnRegisterConnection (2) failed");
        } else {
          rc = DestroySharedSubpool(&block);
          if (rc != 0) xtr_text("DestroySharedSubpool failed");
        }
        break;
      case xcsIC_END_MINI:
        // The null block stands for the mini subpool, as it does when the private and client
        // openers register.
        rc = UnRegisterConnection(nullptr, &stillConnected);
        if (rc != 0) xtr_text("UnRegisterConnection (3) failed");
        break;
      case xcsIC_QUIESCE:
        // There is no quiesce of a subpool: the request is refused, nothing changes.
        xtr_text("quiesce of a subpool is not supported");
        rc = xecI_E_INVALID_ACTION;
        break;
      default:
        rc = xecI_S_INVALID_SCOPE;
    }
  }
  // Given up before the services may end, because TermPrivateServices resets the lock's
  // identifier. The thread mutex is held on, so no other thread can start the services in between.
  if (locked) ReleaseSubpoolsLock();

  if (rc == 0 || rc == xecS_I_NO_OTHER_CONNS) {
    if (!xk::servicesUp()) {
      xtr_text("CSCtrl was NULL");
    } else if (CSCtrl->xihAllInitsCount != 0) {
      // Other connections of the process remain, a destroy included: the services stay up.
      xtr_text("xihAllInitsCount was greater than zero");
    } else if (TermPrivateServices() != 0) {
      xtr_text("TermPrivateServices failed");
    }
  } else {
    xtr_text("rc != OK");
  }
  if (mutexHeld) xcsReleaseThreadMutexSem(htmtxCSCtrl);
  return trace.exit(rc);
}

xecReturnCode xcsClearCS(void) {
  xtr_text("xcsClearCS: function entry");
  if (CSCtrl == nullptr) return 0;
  // Worked out before the block is wiped, since xihPid goes with it. The three resets below run
  // only in a child of fork; a call in the process that built the block just frees it.
  bool inherited = CSCtrl->xihPid != uint32_t(getpid());
  // Detaches the segment from this process only; it is not removed, so the parent can go on using
  // it.
  if (CSCtrl->xihTraceSegment != nullptr) shmdt(CSCtrl->xihTraceSegment);
  // The entries hang off the sets structure and must go first. Freeing null does nothing, so a
  // block without sets needs no case of its own.
  std::free(CSCtrl->xihConnectedSets != nullptr ? CSCtrl->xihConnectedSets->entries : nullptr);
  std::free(CSCtrl->xihConnectedSets);
  std::memset(CSCtrl, 0, sizeof *CSCtrl);
  std::free(CSCtrl);
  CSCtrl = nullptr;
  if (inherited) {
    // The parent's threads (the signal monitor among them) do not exist here: the library's
    // own process-wide state starts afresh with the next start-up.
    xk::resetThreadLayerAfterFork();
    xk::resetSignalsAfterFork();
    xk::resetMonitorAfterFork();
  }
  xtr_text("xcsClearCS: Function Exit");
  return 0;
}

}  // extern "C"
