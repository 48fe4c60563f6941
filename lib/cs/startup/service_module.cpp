/*
 * Loads an optional shared library once, keeps its entry points and presence flags in CSCtrl, and
 * reports start-ups, connection ends and the end of the process to its ServiceInitTerm export. The
 * first start-up that gives a name loads the library; while it stays loaded, later ones reuse it
 * whatever name they pass. The last call clears the presence flags before the library is unloaded,
 * so the calls guarded by them stop first.
 */
#include "service_module.h"

#include "module_loader.h"
#include "return_codes.h"
#include "startup.h"
#include "subpools_lock.h"
#include "thread_block.h"
#include "trace.h"

namespace {

// A missing export is no error: the address is null and *present is 0, which the callers here test
// before calling.
void* lookUp(const char* symbol, uint32_t* present) {
  void* address = nullptr;
  *present = xcsQueryProcAddr(CSCtrl->xihServiceModule, symbol, &address) == 0;
  return *present ? address : nullptr;
}

}  // namespace

extern "C" {

xecReturnCode InitServiceModule(const char* moduleName, struct XIHQ* block) {
  if (CSCtrl->xihServiceModule == xcsNULL_MODULE) {
    // The name comes from the environment: only an absolute path is loaded, so that no
    // search rule can pick up a library from somewhere else.
    if (moduleName[0] != '/') return xecU_S_LOAD_FAILED;
    void* entry = nullptr;
    xcsModuleHandle module = xcsNULL_MODULE;
    xecReturnCode rc = xcsLoadFunction(moduleName, xcsIC_MINI_SUBPOOL, &entry, &module,
                                       xcsLOAD_INSTALL_LIB_2);
    if (rc == 0) {
      CSCtrl->xihServiceModule = module;
      CSCtrl->xihServiceInitTerm = reinterpret_cast<xcsServiceInitTermFn>(
          lookUp("ServiceInitTerm", &CSCtrl->xihServiceInitTermPresent));
      CSCtrl->xihServiceTrace = reinterpret_cast<xcsServiceEntryFn>(
          lookUp("ServiceTrace", &CSCtrl->xihServiceTracePresent));
      CSCtrl->xihServicePVDR = reinterpret_cast<xcsServiceEntryFn>(
          lookUp("ServicePVDR", &CSCtrl->xihServicePVDRPresent));
    }
    xtrEstablishTraceStatus();
    if (rc != 0) return rc;
  }
  if (!CSCtrl->xihServiceInitTermPresent) return 0;
  // xcsInitialize has released this lock by now; it is taken again so that the first-call marks
  // are tested and set by one caller at a time.
  xecReturnCode rc = GetSubpoolsLock();
  if (rc != 0) return rc;
  // The first start-up of a process, on a thread not yet announced, passes 2 + 1 + 4 = 7; the next
  // one on the same thread passes 2.
  uint32_t flags = xcsSERVICE_INITIALISATION;
  if (!CSCtrl->xihServiceFirstCall) {
    CSCtrl->xihServiceFirstCall = 1;
    flags |= xcsSERVICE_FIRST_IN_PROCESS;
  }
  XIHT* thread = xihQueryThreadEntry();
  if (thread != nullptr && !thread->xihAnnounced) {
    thread->xihAnnounced = 1;
    flags |= xcsSERVICE_FIRST_ON_THREAD;
  }
  CSCtrl->xihServiceInitTerm(block, thread, flags);
  return ReleaseSubpoolsLock();
}

void ServiceModuleConnectionEnd(struct XIHQ* block) {
  if (CSCtrl->xihServiceInitTermPresent)
    CSCtrl->xihServiceInitTerm(block, xihQueryThreadEntry(), xcsSERVICE_END_OF_CONNECTION);
}

void TermServiceModule(void) {
  XIHT* thread = xk::currentThreadBlock();
  if (CSCtrl->xihServiceInitTermPresent && thread != nullptr) {
    // Clearing this mark and the thread's lets a later start-up announce both again. An announced
    // thread passes 8 + 32 = 40 here, another one 8.
    CSCtrl->xihServiceFirstCall = 0;
    uint32_t flags = xcsSERVICE_END_OF_PROCESS;
    if (thread->xihAnnounced) {
      flags |= xcsSERVICE_ANNOUNCED_BEFORE;
      thread->xihAnnounced = 0;
    }
    CSCtrl->xihServiceInitTerm(nullptr, thread, flags);
  }
  if (CSCtrl->xihServiceModule != xcsNULL_MODULE) {
    CSCtrl->xihServiceInitTermPresent = 0;
    CSCtrl->xihServiceTracePresent = 0;
    CSCtrl->xihServicePVDRPresent = 0;
    xcsUnloadFunction(CSCtrl->xihServiceModule);
    CSCtrl->xihServiceModule = xcsNULL_MODULE;
  }
}

}  // extern "C"
