// The object base: the object and response records of a distribution list's open.
#include <cstring>

#include "fjo_objects.h"
#include "fjo_storage.h"
#include "object_support.h"

// Keeps the arrays through which one open names several queues and gets a result for each of them.
// allocateRecords hangs zeroed arrays on the object descriptor, writeRecord fills an entry from a
// member's own descriptor, and after the open readResponse hands an entry's codes to that member.
// The same index, counted from 1, must mean the same member in both steps.
bool FjoObj::allocateRecords(const int count, const unsigned char withResponses) {
  freeRecords();
  if (count < 1) return true;
  size_t objectBytes = 0, responseBytes = 0;
  XKOR* objects = nullptr;
  XKRR* responses = nullptr;
  if (fjo::arraySize(count, XKOR_LENGTH, objectBytes) &&
      fjo::arraySize(count, XKRR_LENGTH, responseBytes)) {
    objects = static_cast<XKOR*>(fjo::allocate(objectBytes));
    if (objects != nullptr && withResponses) responses = static_cast<XKRR*>(fjo::allocate(responseBytes));
  }
  // If just the second allocation fails, the first is given back and the descriptor keeps the null
  // pointers set by freeRecords.
  if (objects == nullptr || (withResponses && responses == nullptr)) {
    fjo::release(objects);
    return failed("FjoObject::allocateRecords (error): storage not available",
                  XKRC_STORAGE_NOT_AVAILABLE);
  }
  std::memset(objects, 0, objectBytes);
  if (responses != nullptr) std::memset(responses, 0, responseBytes);
  XKOD& od = descriptor();
  od.ObjectRecPtr = objects;
  od.ResponseRecPtr = responses;
  od.RecsPresent = count;
  return true;
}

void FjoObj::freeRecords() {
  XKOD& od = descriptor();
  fjo::release(od.ObjectRecPtr);
  fjo::release(od.ResponseRecPtr);
  // Cleared so that a second call cannot release the same memory again.
  od.ObjectRecPtr = nullptr;
  od.ResponseRecPtr = nullptr;
  od.RecsPresent = 0;
}

void FjoObj::writeRecord(const int index, const FjoObj& member) {
  const XKOD& od = descriptor();
  if (od.ObjectRecPtr == nullptr || index < 1 || index > od.RecsPresent) return;
  XKOR& record = od.ObjectRecPtr[index - 1];
  std::memcpy(record.objectName, member.descriptor().ObjectName, XK_Q_NAME_LENGTH);
  std::memcpy(record.objectQMgrName, member.descriptor().ObjectQMgrName, XK_Q_MGR_NAME_LENGTH);
}

void FjoObj::readResponse(const int index, FjoErr& target) {
  const XKOD& od = descriptor();
  // Without a matching response the target keeps its earlier codes.
  if (od.ResponseRecPtr == nullptr || index < 1 || index > od.RecsPresent) return;
  const XKRR& response = od.ResponseRecPtr[index - 1];
  setErrorCodesOf(target, response.completionCode, response.reason);
}
