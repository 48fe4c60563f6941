// The sync index: its path, its opening, and the keys that find each channel's scratch pad,
// all changed under the sync-file lock that orders the channel processes of a queue manager.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "channel_context.h"
#include "process_query.h"
#include "pvdr.h"
#include "qm_services.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_handle.h"
#include "trace.h"
#include "xkrc.h"

namespace xk::sync {
namespace {

// Maps each sync key to a scratch-pad number in a keyed file and hands out new numbers from a
// control record in that same file. getKey and removeKey each take the directory lock, open the
// index if the handle has it closed, and then search and change it. The lock lasts for one call,
// while the open file stays in the handle so that a scan can go on from key to key. Failures are
// recorded in the context's error block before they are returned.
constexpr uint16_t kPathRoom = 1024;

// The sync-file lock: an exclusive lock of the index's directory, which every channel process
// of the queue manager takes before it touches the index. It goes with the holder's end, so a
// holder that died leaves nothing to take over.
class SyncFileLock {
 public:
  explicit SyncFileLock(const char* indexPath) {
    std::string dir(indexPath);
    // "/qm/data/index" becomes "/qm/data"; a path without a slash becomes empty and stands for the
    // current directory.
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    // The lock belongs to the open file description, so a program started by exec that inherited
    // the descriptor would keep the lock held; O_CLOEXEC prevents that.
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, which is then taken up again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~SyncFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and could end the lock early.
  SyncFileLock(const SyncFileLock&) = delete;
  SyncFileLock& operator=(const SyncFileLock&) = delete;

 private:
  int fd_ = -1;
};

// The 336-byte control record: a key of blanks whose number field holds the next free number.
SyncKey controlKey() {
  SyncKey k;
  std::memset(&k, ' ', kIndexKeyLength);
  k.padNumber = 0;
  return k;
}

bool isControlKey(const SyncKey& k) {
  SyncKey c = controlKey();
  // Only the indexed part is compared, as the number in the control record changes with each new
  // key.
  return std::memcmp(&k, &c, kIndexKeyLength) == 0;
}

}  // namespace

bool validHandle(const RSYN* h) {
  return h != nullptr && std::memcmp(h->eyeCatcher, RSYN_EYECATCHER, 4) == 0;
}

xecReturnCode badHandle(XkFunction function, RWRK* context) {
  rrxError(&context->errorBlock, rrcE_BAD_PARAMETER, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
  xcsPVDR(function, 1, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
  return rrcE_BAD_PARAMETER;
}

xecReturnCode indexPath(RWRK* context, std::string& path) {
  // One byte more than the room passed to the query, and all zero, so that a value filling the
  // room is still terminated.
  char value[kPathRoom + 1] = {};
  int32_t compCode = 0, reason = 0;
  HSUBPOOL subpool;
  lpiQueryHpool(context->connectionHandle, &subpool, &compCode, &reason);
  if (compCode == XKCC_FAILED) {
    rrxError(&context->errorBlock, rrcE_FILE_ERROR, reason, 0, 48, context->qmgrName, 0,
             nullptr, 0, nullptr);
    return rrcE_FILE_ERROR;
  }
  uint16_t length = kPathRoom;
  xecReturnCode rc = xcsQueryValueForSubpool(subpool, xcsQV_DATA_PATH, value, &length);
  // The top byte of the code is its severity: 0x20 and above fail, while a code with 0x10 there
  // goes on with the value.
  if ((rc >> 24) >= 0x20) {
    rrxError(&context->errorBlock, rc, xcsQV_DATA_PATH, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  path = std::string(value) + "/" + rrxSYNC_INDEX_NAME;
  return 0;
}

xecReturnCode fileError(RWRK* context, const RSYN* h, uint32_t keyedCode) {
  rrxError(&context->errorBlock, rrcE_FILE_ERROR, int32_t(keyedCode), 0, -1, h->path, 0,
           nullptr, 0, nullptr);
  return rrcE_FILE_ERROR;
}

xecReturnCode openIndex(RSYN* h, RWRK* context) {
  // An open index is kept, so callers can ask for it before each access.
  if (h->file != nullptr) return 0;
  uint32_t rc = rflOpen(h->path, kIndexKeyLength, h->update ? rflMODE_UPDATE : 0, &h->file);
  if (rc == 0) return 0;
  // A null file after a failure makes the next call try again instead of taking the index for
  // open.
  h->file = nullptr;
  xecReturnCode code = rc == rflBAD_MAGIC ? rrcE_FILE_FORMAT_ERROR
                       : rc == rflNO_FILE ? rrcE_FILE_NOT_FOUND
                                          : rrcE_FILE_ERROR;
  rrxError(&context->errorBlock, code, int32_t(rc), 0, -1, h->path, 0, nullptr, 0, nullptr);
  return code;
}

void closeIndex(RSYN* h) {
  if (h->file != nullptr) rflClose(h->file);
  h->file = nullptr;
}

xecReturnCode getKey(RWRK* context, RSYN* h, bool create, uint32_t mode, bool keepOpen,
                     SyncKey& key) {
  // Declared first, the lock is released last, after any closeIndex below. Holding it from search
  // to write keeps two processes from taking the same number.
  SyncFileLock lock(h->path);
  if (xecReturnCode rc = openIndex(h, context)) return rc;
  const bool exact = mode == rrxSYNC_READ_KEY;
  SyncKey found;
  uint32_t length = sizeof found;
  uint32_t rc = rflReadK(h->file, &key, &found, &length, exact ? rflREAD_EQUAL : rflREAD_NEXT);
  // A scan must not return the control record as if it were a channel's key, so it steps over it.
  while (rc == 0 && !exact && isControlKey(found)) {
    // The length is both input and output, so it is set to the full room again before another
    // read.
    length = sizeof found;
    rc = rflReadK(h->file, &found, &found, &length, rflREAD_NEXT);
  }
  xecReturnCode result = 0;
  if (rc == 0 && length >= kKeyLength) {
    key = found;
  } else if (rc != 0 && rc != rflNOT_FOUND) {
    result = fileError(context, h, rc);
  } else if (!create) {
    result = rrcE_NOT_FOUND;
  } else {
    SyncKey control = controlKey();
    length = sizeof control;
    rc = rflReadK(h->file, &control, &control, &length, rflREAD_EQUAL);
    bool haveControl = rc == 0;
    if (!haveControl && rc != rflNOT_FOUND) return fileError(context, h, rc);
    if (!haveControl) {
      // No control record: a new index, unless scratch pads of an earlier one remain.
      bool missing = false;
      // Numbering from the start would reuse the names of pads that still exist. If the first pad
      // is there, the index is refused instead of being built anew.
      result = openPad(context, h, kFirstPadNumber, &missing);
      if (result == 0 && !missing) {
        closePad(context, h);
        rrxError(&context->errorBlock, rrcE_SYNC_FILE_ERROR, 0, 0, -1, h->path, 0, nullptr, 0,
                 nullptr);
        return rrcE_SYNC_FILE_ERROR;
      }
      if (result != 0) return result;
      control.padNumber = kFirstPadNumber;
    }
    // The key takes the number that the control record held, and the control record moves on by
    // one step.
    key.padNumber = control.padNumber;
    control.padNumber += kPadNumberStep;
    // The control record is written before the key: a failure in between loses a number, whereas
    // the reverse order could give one number to two keys.
    rc = haveControl ? rflUpdate(h->file, &control, sizeof control)
                     : rflWrite(h->file, &control, sizeof control);
    if (rc != 0) return fileError(context, h, rc);
    SyncKey existing;
    length = sizeof existing;
    rc = rflReadK(h->file, &key, &existing, &length, rflREAD_EQUAL);
    if (rc == rflNOT_FOUND) rc = rflWrite(h->file, &key, sizeof key);
    if (rc != 0) return fileError(context, h, rc);
  }
  // A scan keeps the index open after a hit for its next step and closes it at the end; an exact
  // lookup closes it at once unless keepOpen is set.
  if (!keepOpen && (exact || result == rrcE_NOT_FOUND)) closeIndex(h);
  return result;
}

xecReturnCode removeKey(RWRK* context, RSYN* h, const SyncKey& key) {
  SyncFileLock lock(h->path);
  if (xecReturnCode rc = openIndex(h, context)) return rc;
  SyncKey found;
  uint32_t length = sizeof found;
  // The stored entry is read first because the delete is given its bytes and not the caller's key.
  // An entry that is not there ends as success.
  uint32_t rc = rflReadK(h->file, &key, &found, &length, rflREAD_EQUAL);
  if (rc == 0) rc = rflDelete(h->file, &found, sizeof found);
  if (rc != 0 && rc != rflNOT_FOUND) return fileError(context, h, rc);
  return 0;
}

}  // namespace xk::sync
