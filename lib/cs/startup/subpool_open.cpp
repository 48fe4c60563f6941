// Openers of the private and client kinds and the counting of connections. Shared subpools
// live in System V shared-memory sets, which this library does not carry yet: their openers
// refuse with xecI_S_FAIL, and no handle ever names a connected shared subpool.
#include "subpool_open.h"

#include <cstring>

#include "return_codes.h"
#include "stanza_file.h"
#include "thread_block.h"
#include "thread_destructors.h"
#include "trace.h"

namespace {

// Reads the client exit path of the machine-wide ini file into CSCtrl, on every start-up. The
// path keeps its case: file names are case-sensitive.
void readClientExitPath() {
  char value[XCS_PATH_FIELD] = {};
  xecReturnCode rc = xk::readUYLiniValue("CLIENTEXITPATH:", "EXITSDEFAULTPATH", value,
                                         sizeof value, false);
  CSCtrl->xihClientExitPathRead = 1;
  CSCtrl->xihClientExitPathFound = rc == 0;
  std::memcpy(CSCtrl->xihClientExitPath, rc == 0 ? value : "", rc == 0 ? sizeof value : 1);
}

xecReturnCode refuseShared(struct XIHQ** block) {
  xtr_text("shared subpools are not available: no shared-memory sets in this library");
  if (block != nullptr) *block = nullptr;
  return xecI_S_FAIL;
}

}  // namespace

extern "C" {

xecReturnCode InitPrivateSubpool(uint16_t, uint16_t, const char*, const char*,
                                 struct XIHQ** block) {
  if (block != nullptr) *block = nullptr;
  return RegisterConnection(nullptr);
}

xecReturnCode InitClientSubpool(uint16_t, uint16_t, const char*, const char*,
                                struct XIHQ** block) {
  if (block != nullptr) *block = nullptr;
  xecReturnCode rc = RegisterConnection(nullptr);
  readClientExitPath();
  return rc;
}

xecReturnCode InitExistingSubpool(struct XIHQ* block) {
  if (block == nullptr) return xecI_S_NOT_INIT;
  return RegisterConnection(block);
}

xecReturnCode InitPersistentSharedSubpool(uint16_t, uint16_t, const char*, const char*,
                                          struct XIHQ** block) {
  return refuseShared(block);
}

xecReturnCode InitNonPersistentSharedSubpool(uint16_t, uint16_t, const char*, const char*,
                                             struct XIHQ** block) {
  return refuseShared(block);
}

xecReturnCode DisconnectFromSharedSubpool(struct XIHQ** block) {
  if (block == nullptr || *block == nullptr) return xecI_S_INVALID_SCOPE;
  return refuseShared(block);
}

xecReturnCode DestroySharedSubpool(struct XIHQ** block) {
  if (block == nullptr || *block == nullptr) return xecI_S_INVALID_SCOPE;
  return refuseShared(block);
}

xecReturnCode FindConnectedSubpool(HSUBPOOL, struct XIHQ** block) {
  *block = nullptr;
  return xecI_S_NOT_INIT;
}

xecReturnCode RegisterConnection(struct XIHQ* block) {
  xk::FunctionTrace trace(xk::fn::RegisterConnection);
  if (block != nullptr) return trace.exit(refuseShared(nullptr));
  XIHT* thread = xihQueryThreadEntry();
  CSCtrl->xihAllInitsCount++;
  if (thread != nullptr) thread->xihConnectionCount++;
  return trace.exit(0);
}

xecReturnCode UnRegisterConnection(struct XIHQ* block, uint32_t* stillConnected) {
  xk::FunctionTrace trace(xk::fn::UnRegisterConnection);
  XIHT* thread = xihQueryThreadEntry();
  if (CSCtrl == nullptr || CSCtrl->xihAllInitsCount == 0 || thread == nullptr ||
      thread->xihConnectionCount == 0)
    return trace.exit(xecC_E_NOT_INIT);
  if (block != nullptr) return trace.exit(refuseShared(nullptr));
  thread->xihConnectionCount--;
  CSCtrl->xihAllInitsCount--;
  if (thread->xihConnectionCount == 0) xppRunDestructors(thread);
  *stillConnected = 1;
  return trace.exit(0);
}

}  // extern "C"
