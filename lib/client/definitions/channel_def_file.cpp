// Channel definition file and client channel table: open, close, read, iterate, write and
// delete through an "RCHN" handle over a keyed record file keyed by the channel name.
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "xkserver_definition.h"
#include "field_protection.h"
#include "keyed_file.h"
#include "mutex_sem.h"
#include "process_query.h"
#include "pvdr.h"
#include "qm_services.h"
#include "return_codes.h"
#include "startup.h"
#include "storage.h"
#include "trace.h"

// Ties one open to its later calls. rrxOpenChannelDef allocates and fills it, the other entry
// points check its eye catcher before they use it, and rrxCloseChannelDef closes the file and
// frees it.
struct RCHN {
  char eyeCatcher[4];  // "RCHN"; '?' first once freed
  uint32_t reserved;
  rflHandle* file;     // null: the definition comes from XKSERVER
  uint32_t current;    // a record was read and may be rewritten in place
  // Name of the last record delivered. A read without a channel name uses it as the key, and a
  // write compares it with the new definition to choose between update and insert.
  char currentName[xk::kChannelNameLength];
  uint32_t update;
};

namespace {

using xk::wire::ChannelDefinition;

// Largest record accepted: 1780 bytes of fixed part and 10000 bytes of exit lists, 11780 in all.
constexpr uint32_t kMaxRecordLength = xk::kChannelDefFixedLength + xk::kMaxExitListsLength;
constexpr uint16_t kPathValueLength = 1024;

// The severity is in the top byte: 0x20 and above is an error, so a code such as 0x10000001 counts
// as a warning and passes.
bool isError(xecReturnCode rc) { return (rc >> 24) >= 0x20; }

// Records the error in the context, reports it through xcsPVDR and returns the code for the caller
// to pass on. The context is dereferenced, so it must be valid even when the handle is not.
xecReturnCode badHandle(xk::XkFunction function, RWRK* context) {
  rrxError(&context->errorBlock, rrcE_BAD_PARAMETER, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
  xcsPVDR(function, 0, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
  return rrcE_BAD_PARAMETER;
}

// Null is tested first, so the eye catcher is compared only when there is a handle to look at.
bool validHandle(const RCHN* h) {
  return h != nullptr && std::memcmp(h->eyeCatcher, RCHN_EYECATCHER, 4) == 0;
}

// The caller of the API sees one general code; the keyed file's own code survives only as an
// insert of the recorded error.
xecReturnCode fileError(RWRK* context, uint32_t keyedCode) {
  rrxError(&context->errorBlock, rrcE_FILE_ERROR, int32_t(keyedCode), 0, -1,
           rrxCHANNEL_DEF_FILE_NAME, 0, nullptr, 0, nullptr);
  return rrcE_FILE_ERROR;
}

// Traces a definition with its protected fields masked.
void traceDefinition(xk::XkFunction function, const char* label, const uint8_t* definition) {
  // Masking yields a separate vector, so the definition itself is unchanged. The caller must
  // supply at least kChannelDefBufferLength (1788) readable bytes.
  std::vector<uint8_t> masked = xk::maskedDefinition(definition, xk::kChannelDefBufferLength);
  xtr_text(label);
  xtr_data(function, masked.data(), uint16_t(masked.size()));
}

// The directory of the file: XKCHLLIB, else the data prefix of the context's subpool, else the
// data directory of the connected queue manager.
xecReturnCode directoryOf(const char* name, RWRK* context, std::string& directory) {
  const char* library = getenv("XKCHLLIB");
  // XKCHLLIB counts only for a non-empty name. A null or empty name, which selects the default
  // definition file, ignores the variable and goes on to the lookup below.
  if (name != nullptr && name[0] != '\0' && library != nullptr) {
    directory = library;
    return 0;
  }
  uint16_t valueId = xcsQV_PREFIX;
  // Without a connection, an ordinary name switches the context to the system subpool, and that
  // change outlasts this call. A null name, or one starting with '*' or '!', keeps the subpool
  // already in the context.
  if (context->connectionHandle == -1) {
    if (name != nullptr && name[0] != '*' && name[0] != '!') context->subpool = xcsIC_SYSTEM_SUBPOOL;
  } else {
    // The query fills in the context's subpool as a side effect, which the lookup below then uses.
    // A nonzero reason is returned directly as the return code.
    int32_t compCode = 0, reason = 0;
    lpiQueryHpool(context->connectionHandle, &context->subpool, &compCode, &reason);
    if (reason != 0) return xecReturnCode(reason);
    valueId = xcsQV_DATA_PATH;
  }
  // One byte more than the length offered, and zeroed, so a value of the full 1024 bytes still
  // ends in a null when it is assigned to the string.
  char value[kPathValueLength + 1] = {};
  uint16_t length = kPathValueLength;
  xecReturnCode rc = xcsQueryValueForSubpool(context->subpool, valueId, value, &length);
  if (isError(rc)) {
    rrxError(&context->errorBlock, rc, valueId, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  directory = value;
  return 0;
}

// For '*' and '!' only the first character matters: the rest of the name is ignored and XKCHLTAB
// or the default table name is used. Any other non-empty name is taken as the file name unchanged.
std::string fileNameOf(const char* name) {
  if (name == nullptr || name[0] == '\0') return rrxCHANNEL_DEF_FILE_NAME;
  if (name[0] == '*' || name[0] == '!') {
    const char* table = getenv("XKCHLTAB");
    return table != nullptr ? table : rrxCLIENT_CHANNEL_TABLE_NAME;
  }
  return name;
}

// Keeps a bad format and a missing file apart from other open failures, and records the full path
// so that the error shows which directory was chosen.
xecReturnCode openError(uint32_t keyedCode, const std::string& path, RWRK* context) {
  xecReturnCode rc = keyedCode == rflBAD_MAGIC ? rrcE_FILE_FORMAT_ERROR
                     : keyedCode == rflNO_FILE ? rrcE_FILE_NOT_FOUND
                                               : rrcE_FILE_ERROR;
  rrxError(&context->errorBlock, rc, int32_t(keyedCode), 0, -1, path.c_str(), 0, nullptr, 0,
           nullptr);
  return rc;
}

// What read, first and next share once the keyed file has answered: the record becomes the
// handle's current one, is converted, and as much of it as fits goes to the caller.
class Delivery {
 public:
  // Holds the caller's pointers without owning them, so an instance must not outlive the API call
  // that made it. The work area starts as zeros and must have room for kMaxRecordLength bytes,
  // since read() offers that much to the keyed file.
  Delivery(RCHN* h, xk::XkFunction function, uint16_t* length, uint8_t* buffer, RWRK* context)
      : h_(h), function_(function), length_(length), buffer_(buffer), context_(context),
        work_(xk::kChannelDefWorkLength, 0) {}
  uint8_t* work() { return work_.data(); }

  // For a record of `recordLength` bytes read into work(); `converted` when it is already a
  // definition of the current form.
  xecReturnCode deliver(uint32_t recordLength, bool converted) {
    uint32_t reported = recordLength;
    // A conversion failure returns before the handle, the caller's length or the caller's buffer
    // is changed.
    if (!converted)
      if (xecReturnCode rc = xk::convertChannel(work(), recordLength, reported, context_))
        return rc;
    // Set before the truncation test, so a caller whose buffer was too small still has this record
    // as the current one.
    h_->current = 1;
    std::memcpy(h_->currentName, work(), sizeof h_->currentName);
    // The length is capacity on entry and full size on return, so the capacity is saved before it
    // is overwritten. With room for 1000 bytes and a definition of 1788, 1000 bytes are copied,
    // the length becomes 1788 and rrcW_TRUNCATED is returned.
    uint32_t size = *length_;
    std::memcpy(buffer_, work(), std::min(size, reported));
    *length_ = uint16_t(reported);
    xtr_parms("In  Length = %d", int(size));
    xtr_parms("Out Length = %d", int(reported));
    // Traces the work area rather than the caller's buffer, which may hold less than the 1788
    // bytes the trace reads.
    traceDefinition(function_, "Read Channel data ", work());
    return size < reported ? rrcW_TRUNCATED : 0;
  }

  // Reads by key (option 1 exactly, 2 the next greater); keyed-file failures become the
  // operation's codes. A missing record is `absent`, recorded or not by the caller.
  xecReturnCode read(const void* key, uint32_t option, bool& absent) {
    absent = false;
    uint32_t length = kMaxRecordLength;
    uint32_t rc = rflReadK(h_->file, key, work(), &length, option);
    // Returns 0 here, so callers must look at absent before they take the return code as success.
    if (rc == rflNOT_FOUND) {
      absent = true;
      return 0;
    }
    if (rc == rflTRUNCATED) {  // longer than any definition can be
      rrxError(&context_->errorBlock, rrcE_FILE_FORMAT_ERROR, int32_t(length), 0,
               int32_t(xk::kChannelNameLength), reinterpret_cast<const char*>(work()), -1,
               rrxCHANNEL_DEF_FILE_NAME, 0, nullptr);
      return rrcE_FILE_FORMAT_ERROR;
    }
    if (rc != 0) return fileError(context_, rc);
    return deliver(length, false);
  }

 private:
  RCHN* h_;
  xk::XkFunction function_;
  uint16_t* length_;
  uint8_t* buffer_;
  RWRK* context_;
  std::vector<uint8_t> work_;
};

// Orders the file's readers and writers among the channel processes of a queue manager: the
// definition-file mutex that the channel status table publishes. A context without the table
// (clients, administration tools) takes none.
class DefinitionFileLock {
 public:
  // With no status table nothing is requested and result() stays 0, so callers go on unlocked.
  // Otherwise they must check result() before touching the file.
  explicit DefinitionFileLock(RWRK* context) : context_(context) {
    if (context->statusTable == nullptr) return;
    xecReturnCode rc = xcsRequestMutexSem(context->defFileMutex, -1);
    // A dead previous owner still leaves the mutex with this process, so it counts as acquired and
    // has to be released like a normal request.
    if (rc == 0 || rc == xecL_W_SEM_OWNER_DIED) {
      held_ = true;
      return;
    }
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    rc_ = rc;
  }
  // Releases on each return path of the entry point, but only if the constructor obtained the
  // mutex.
  ~DefinitionFileLock() {
    if (held_) xcsReleaseMutexSem(context_->defFileMutex);
  }
  // A copy would release the same mutex a second time.
  DefinitionFileLock(const DefinitionFileLock&) = delete;
  DefinitionFileLock& operator=(const DefinitionFileLock&) = delete;
  xecReturnCode result() const { return rc_; }

 private:
  RWRK* context_;
  bool held_ = false;
  xecReturnCode rc_ = 0;
};

bool blankOrEmpty(const char* field, size_t width) { return xk::strippedLength(field, uint32_t(width)) == 0; }

// Steps of a write that change the caller's definition: the connection-name prefix, a cluster
// sender's transmission queue, the time stamp, which protected fields are in use, and the
// exit fields that are never stored.
void prepareForWrite(uint8_t* definition) {
  // Works on a local copy because the caller's bytes need not be aligned for the struct. Only the
  // 1780 bytes of the fixed part are copied back, so the exit lists behind it stay as they are.
  ChannelDefinition d;
  std::memcpy(&d, definition, sizeof d);
  // Keeps the first 20 of the 264 bytes of ConnectionName, replacing whatever prefix the caller
  // supplied.
  std::memcpy(d.ConnectionNamePrefix, d.ConnectionName, sizeof d.ConnectionNamePrefix);
  // A queue named by the caller is kept; only a blank or empty one gets the default. The 29
  // characters are copied without their null, leaving 19 blanks to fill the 48-byte field.
  if (d.ChannelType == XKCHT_CLUSSDR && blankOrEmpty(d.TransmissionQueueName, sizeof d.TransmissionQueueName)) {
    static const char kClusterQueue[] = "SYSTEM.CLUSTER.TRANSMIT.QUEUE";
    std::memset(d.TransmissionQueueName, ' ', sizeof d.TransmissionQueueName);
    std::memcpy(d.TransmissionQueueName, kClusterQueue, sizeof kClusterQueue - 1);
  }
  d.TimeStamp = int32_t(time(nullptr));
  // Reads the caller's bytes, not d; the result is the same because none of the assignments above
  // touches the protected fields.
  d.ProtectedFields = xk::protectedFieldsInUse(definition);
  // The message, send and receive exit fields are cleared together with their counts and pointers,
  // so no count is left describing empty names. The security and message-retry exits are kept.
  std::memset(d.MsgExitName, 0, sizeof d.MsgExitName);
  std::memset(d.SendExitName, 0, sizeof d.SendExitName);
  std::memset(d.ReceiveExitName, 0, sizeof d.ReceiveExitName);
  std::memset(d.MsgExitData, 0, sizeof d.MsgExitData);
  std::memset(d.SendExitData, 0, sizeof d.SendExitData);
  std::memset(d.ReceiveExitData, 0, sizeof d.ReceiveExitData);
  d.MsgExitsDefined = d.SendExitsDefined = d.ReceiveExitsDefined = 0;
  d.MsgExitPtr = d.MsgUserDataPtr = d.SendExitPtr = d.SendUserDataPtr = 0;
  d.ReceiveExitPtr = d.ReceiveUserDataPtr = 0;
  std::memcpy(definition, &d, sizeof d);
}

// Copied out with memcpy because the definition is a plain byte buffer with no promised alignment.
uint32_t exitListsLengthOf(const uint8_t* definition) {
  uint32_t n;
  std::memcpy(&n, definition + offsetof(ChannelDefinition, ExitListsLength), sizeof n);
  return n;
}

}  // namespace

extern "C" {

xecReturnCode rrxOpenChannelDef(uint32_t mode, uint32_t reserved, const char* name,
                                RCHN** handle, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxOpenChannelDef);
  *handle = nullptr;
  rflHandle* file = nullptr;
  // A name starting with '!' while XKSERVER is set opens no file; the handle is made with a null
  // file and the variable is parsed at rrxGetFirstChannelDef. Without XKSERVER, the same name
  // falls back to the client channel table.
  if (name == nullptr || name[0] != '!' || getenv("XKSERVER") == nullptr) {
    std::string directory;
    if (xecReturnCode rc = directoryOf(name, context, directory)) return trace.exit(rc);
    std::string path = directory + "/" + fileNameOf(name);
    uint32_t rc = rflOpen(path.c_str(), xk::kChannelNameLength,
                          mode == rrxOPEN_UPDATE ? rflMODE_UPDATE : 0, &file);
    if (rc != 0) return trace.exit(openError(rc, path, context));
  }
  void* storage = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rrxOpenChannelDef, sizeof(RCHN), 0, &storage);
  if (rc != 0) {
    // The file is already open at this point and no handle exists to close it later, so it has to
    // be closed here.
    if (file != nullptr) rflClose(file);
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return trace.exit(rc);
  }
  RCHN* h = static_cast<RCHN*>(storage);
  // Zeroing leaves no current record, so a write straight after the open inserts instead of
  // updating.
  std::memset(h, 0, sizeof *h);
  std::memcpy(h->eyeCatcher, RCHN_EYECATCHER, 4);
  h->reserved = reserved;
  h->file = file;
  h->update = mode == rrxOPEN_UPDATE;
  *handle = h;
  return trace.exit(0);
}

xecReturnCode rrxCloseChannelDef(RCHN* h, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxCloseChannelDef);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxCloseChannelDef, context));
  if (h->file != nullptr) rflClose(h->file);
  // Spoiled before the storage is released, so the old contents no longer carry a valid eye
  // catcher.
  h->eyeCatcher[0] = '?';
  return trace.exit(xcsFreeMem(xk::component::kRemoteQueueProcessor, h));
}

xecReturnCode rrxReadChannelDef(RCHN* h, const char* channelName, uint32_t, uint16_t* length,
                                uint8_t* buffer, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxReadChannelDef);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxReadChannelDef, context));
  DefinitionFileLock lock(context);
  if (lock.result() != 0) return trace.exit(lock.result());
  char key[xk::kChannelNameLength];
  // Copies a fixed 20 bytes, so channelName must be a full-width field and not a shorter C string.
  // A null name reads the handle's current name again.
  std::memcpy(key, channelName != nullptr ? channelName : h->currentName, sizeof key);
  // Cleared before the read, so a failed one leaves no record for a later write to replace. The
  // name itself stays.
  h->current = 0;
  // An XKSERVER handle has no file to search by key, so each read by name ends as not found.
  bool absent = h->file == nullptr;
  Delivery delivery(h, xk::fn::rrxReadChannelDef, length, buffer, context);
  xecReturnCode rc = absent ? 0 : delivery.read(key, rflREAD_EQUAL, absent);
  if (absent) {
    rrxError(&context->errorBlock, rrcE_CHANNEL_NOT_FOUND, rflNOT_FOUND, 0, sizeof key, key, -1,
             rrxCHANNEL_DEF_FILE_NAME, 0, nullptr);
    rc = rrcE_CHANNEL_NOT_FOUND;
  }
  return trace.exit(rc);
}

xecReturnCode rrxGetFirstChannelDef(RCHN* h, const char* startName, uint16_t* length,
                                    uint8_t* buffer, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxGetFirstChannelDef);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxGetFirstChannelDef, context));
  DefinitionFileLock lock(context);
  if (lock.result() != 0) return trace.exit(lock.result());
  Delivery delivery(h, xk::fn::rrxGetFirstChannelDef, length, buffer, context);
  if (h->file == nullptr) {
    const char* value = getenv("XKSERVER");
    // The variable is fetched again on this call, so it may have been removed since the open; that
    // ends the iteration as if there were no definitions.
    if (value == nullptr) return trace.exit(rrcE_NOT_FOUND);
    if (xecReturnCode rc = xk::xkserverDefinition(value, delivery.work(), context))
      return trace.exit(rc);
    // The parsed definition is already in the current form, so conversion is skipped and the fixed
    // buffer length of 1788 is reported.
    return trace.exit(delivery.deliver(xk::kChannelDefBufferLength, true));
  }
  char key[xk::kChannelNameLength] = {};
  // A shorter name is padded with zeros, and a null one gives an all-zero key. The read looks for
  // a greater key, so a record whose key equals this one exactly is passed over.
  if (startName != nullptr) std::memcpy(key, startName, strnlen(startName, sizeof key));
  bool absent;
  xecReturnCode rc = delivery.read(key, rflREAD_NEXT, absent);
  // The end of the file is an ordinary result of iterating, so it is returned without recording an
  // error, unlike a miss in rrxReadChannelDef.
  return trace.exit(absent ? rrcE_NOT_FOUND : rc);
}

xecReturnCode rrxGetNextChannelDef(RCHN* h, uint16_t* length, uint8_t* buffer, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxGetNextChannelDef);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxGetNextChannelDef, context));
  DefinitionFileLock lock(context);
  if (lock.result() != 0) return trace.exit(lock.result());
  // XKSERVER describes a single definition, which rrxGetFirstChannelDef has delivered, so there is
  // no next one.
  if (h->file == nullptr) return trace.exit(rrcE_NOT_FOUND);
  Delivery delivery(h, xk::fn::rrxGetNextChannelDef, length, buffer, context);
  bool absent;
  // Continues from the position kept by the keyed file, not from currentName in the handle.
  xecReturnCode rc = delivery.read(rflCurrentKey(h->file), rflREAD_NEXT, absent);
  return trace.exit(absent ? rrcE_NOT_FOUND : rc);
}

xecReturnCode rrxWriteChannelDef(RCHN* h, uint8_t* definition, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rrxWriteChannelDef);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rrxWriteChannelDef, context));
  uint32_t exitListsLength = exitListsLengthOf(definition);
  // Checked before the length is used to size the copy of the caller's buffer below; exactly 10000
  // is still accepted.
  if (exitListsLength > xk::kMaxExitListsLength) {
    rrxError(&context->errorBlock, rrcE_BAD_PARAMETER, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    // The dump goes into problem data, so it is built from a masked copy and not from the
    // definition itself.
    std::vector<uint8_t> masked = xk::maskedDefinition(definition, xk::kChannelDefBufferLength);
    XMSA inserts = {{'X', 'M', 'S', 'A'}, exitListsLength, 0, "Channel ExitListsLen too large",
                    nullptr, nullptr};
    xcsDumpList* dump = nullptr;
    xcsBuildDumpPtr(&dump, xcsDUMP_NEW, "Channel definition", masked.data(),
                    uint16_t(masked.size()));
    xcsPVDR(xk::fn::rrxWriteChannelDef, 0, rrcE_BAD_PARAMETER, inserts, dump, 0);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  // Must come before the record is copied, so that the stored bytes include the time stamp, the
  // prefix and the cleared exit fields.
  prepareForWrite(definition);
  // Six empty exit lists take 6 bytes, for example, and give a record of 1786 bytes.
  uint32_t recordLength = xk::kChannelDefFixedLength + exitListsLength;
  // The caller's definition stays in clear: only the copy that goes to the file is scrambled.
  std::vector<uint8_t> record(definition, definition + recordLength);
  uint32_t fields = xk::protectedFieldsInUse(definition);
  if (xecReturnCode rc = xk::protectDefinitionFields(record.data(), fields, true, context)) {
    // Nothing has been written and the caller's fields are still in clear, so the bits that
    // prepareForWrite set are taken back. Its other changes to the definition remain.
    uint32_t none = 0;
    std::memcpy(definition + offsetof(ChannelDefinition, ProtectedFields), &none, sizeof none);
    return trace.exit(rc);
  }
  DefinitionFileLock lock(context);
  if (lock.result() != 0) return trace.exit(lock.result());
  // Updates only if the name still matches the record last read. Reading one channel and writing
  // it under another name therefore inserts, and leaves the first record alone.
  bool inPlace = h->current != 0 && std::memcmp(h->currentName, definition, sizeof h->currentName) == 0;
  uint32_t keyed = inPlace ? rflUpdate(h->file, record.data(), recordLength)
                           : rflWrite(h->file, record.data(), recordLength);
  traceDefinition(xk::fn::rrxWriteChannelDef, "Write Channel data ", definition);
  if (keyed == 0) {
    // The record is no longer current, so writing the same name again without reading it first
    // goes through rflWrite.
    h->current = 0;
    return trace.exit(0);
  }
  // An existing name is reported by return code alone; other failures are also recorded in the
  // context.
  if (keyed == rflDUPLICATE) return trace.exit(rrcE_ALREADY_EXISTS);
  return trace.exit(fileError(context, keyed));
}

xecReturnCode rriDeleteChannelDef(RCHN* h, const char* channelName, RWRK* context) {
  xk::FunctionTrace trace(xk::fn::rriDeleteChannelDef);
  if (!validHandle(h)) return trace.exit(badHandle(xk::fn::rriDeleteChannelDef, context));
  DefinitionFileLock lock(context);
  if (lock.result() != 0) return trace.exit(lock.result());
  // An XKSERVER handle has nothing to delete and takes the same path as a missing channel. With a
  // file, channelName must supply the full 20 bytes of the key.
  uint32_t keyed = h->file == nullptr ? uint32_t(rflNOT_FOUND)
                                      : rflDelete(h->file, channelName, xk::kChannelNameLength);
  if (keyed == 0) {
    // Any successful delete drops the current record, even if another channel was deleted, so a
    // later write inserts unless a new read comes first.
    h->current = 0;
    return trace.exit(0);
  }
  if (keyed == rflNOT_FOUND) {
    rrxError(&context->errorBlock, rrcE_CHANNEL_NOT_FOUND, int32_t(keyed), 0,
             int32_t(xk::kChannelNameLength), channelName, -1, rrxCHANNEL_DEF_FILE_NAME, 0,
             nullptr);
    return trace.exit(rrcE_CHANNEL_NOT_FOUND);
  }
  return trace.exit(fileError(context, keyed));
}

}  // extern "C"
