// Connecting: the installation's prefix, the client subpool, the connection record for this
// name and thread, and a client-connection channel from the connect options or the client
// channel table, ending with the CONN request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call_signals.h"
#include "channel_def.h"
#include "channel_exits.h"
#include "channel_def_codec.h"
#include "channel_def_record.h"
#include "connection.h"
#include "connection_list.h"
#include "definition_fields.h"
#include "error_block.h"
#include "qm_details.h"
#include "qm_services.h"
#include "return_codes.h"
#include "segment_header.h"
#include "session.h"
#include "session_call.h"
#include "startup.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "thread_block.h"
#include "trace.h"

namespace {

// First size of the buffer for table entries; readDefinition replaces it when an entry is longer.
constexpr uint32_t kDefinitionBuffer = 2288;
// Stands in for the process's character set when there is no control block to read it from.
constexpr uint16_t kNoProcessCcsid = 850;
constexpr int32_t kClientConnection = 6;
// A connect ending with this reason keeps its connection record, as one ending with XKRC_NONE
// does; see end().
constexpr int32_t kApiExitNotFound = 2182;

bool allBlank(const char* field, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (field[i] != ' ') return false;
  }
  return true;
}

// Records a caller's definition whose field has a value it may not have.
xecReturnCode invalidDefinition(RWRK* context, const char* field, int32_t value) {
  // The longest value, -2147483648, takes 11 characters and the terminator, so 16 is enough.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  rrxError(&context->errorBlock, rrcE_INVALID_XKCD, 0, 0, -1, field, -1, digits, 0, nullptr);
  return rrcE_INVALID_XKCD;
}

// One connect attempt, used once through run(). The steps share their state through the members,
// and what they acquire (record, session, table, buffers) is tracked there so that end() can
// release it from whichever step the attempt stopped at.
class Connect {
 public:
  Connect(const char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason, uint32_t zrt)
      : name_(name),
        cno_(cno),
        hconn_(hconn),
        cc_(cc),
        rc_(reason),
        zrt_(zrt),
        function_(cno != nullptr ? xk::fn::XKCONNX_20_131 : xk::fn::XKCONN_20_73) {}

  // Failure with XKRC_Q_MGR_NOT_AVAILABLE is set up front, so a step may simply return without a
  // reason of its own, as when the channel table cannot be opened. end() runs even if the services
  // did not start.
  void run() {
    *cc_ = XKCC_FAILED;
    *rc_ = XKRC_Q_MGR_NOT_AVAILABLE;
    signals_.save();
    if (startServices()) connect();
    end();
  }

 private:
  bool fail(int32_t reason) {
    *cc_ = XKCC_FAILED;
    *rc_ = reason;
    return false;
  }

  bool startServices() {
    char prefix[1025] = {};
    xecReturnCode rc = lpiObtainQMDetails(nullptr, nullptr, nullptr, prefix);
    if (rc == lpiQM_NOT_AVAILABLE) return fail(XKRC_Q_MGR_NOT_AVAILABLE);
    if (rc != 0) return fail(XKRC_UNEXPECTED_ERROR);
    // The prefix found above is needed to start the services, so the two calls cannot be swapped.
    rc = xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_CLIENT, nullptr, prefix, nullptr);
    if (rc == xecE_E_ERROR_NO_USERID_FOUND) return fail(XKRC_USER_ID_NOT_AVAILABLE);
    // The top byte of the code decides: 0x20 or 0x40 ends the connect. Other non-zero codes let it
    // go on, but startedServices_ then stays false and end() does not terminate the services.
    if ((rc >> 24) == 0x20 || (rc >> 24) == 0x40) return fail(XKRC_Q_MGR_NOT_AVAILABLE);
    startedServices_ = rc == 0;
    // Set together with the entry record, so that end() writes an exit record only where an entry
    // was written.
    traced_ = true;
    xtr_FNC_entry(function_.id(), 0);
    return true;
  }

  void connect() {
    // The name becomes 48 characters padded with blanks and without a terminator: "QM1" is
    // followed by 45 blanks, a longer name is cut at 48, and a null name gives an all-blank field.
    std::memset(qmgr_, ' ', sizeof qmgr_);
    for (size_t i = 0; i < sizeof qmgr_ && name_ != nullptr && name_[i] != '\0'; ++i)
      qmgr_[i] = name_[i];
    char text[80];
    // The precision of 48 is required since qmgr_ has no terminator. The longest text is 9 + 48 +
    // 2 characters and a terminator, 60 of the 80 bytes.
    std::snprintf(text, sizeof text, "QMGR is <%.48s>\n", qmgr_);
    xtr_text(text);
    // A leading blank is refused only when something follows it; an entirely blank name is
    // allowed.
    if (!allBlank(qmgr_, sizeof qmgr_) && qmgr_[0] == ' ') {
      fail(XKRC_Q_MGR_NAME_ERROR);
      return;
    }
    // Must come after the services have started, as the value is stored in their control block,
    // and before connectWithDefinition copies it into the session.
    if (const char* ccsid = std::getenv("XKCCSID"); ccsid != nullptr && CSCtrl != nullptr)
      CSCtrl->xihProcessCCSID = uint32_t(std::atol(ccsid));
    if (!takeRecord()) return;
    initContext();
    // A name beginning with '*' matches without the '*'; the CONN request keeps it.
    std::memset(match_, ' ', sizeof match_);
    // For "*QM1" copying starts at the second character and takes 47, giving "QM1"; the last
    // character of match_ keeps its blank from the fill above.
    size_t from = qmgr_[0] == '*' ? 1 : 0;
    std::memcpy(match_, qmgr_ + from, sizeof qmgr_ - from);
    // The version is tested first because the structure of an older version ends before these two
    // fields.
    if (cno_ != nullptr && cno_->version >= XKCNO_VERSION_2 &&
        (cno_->clientConnPtr != nullptr || cno_->clientConnOffset != 0)) {
      connectWithDefinition();
    } else {
      connectFromTable();
    }
  }

  // The record of this name and thread: reused when broken, refused while busy.
  bool takeRecord() {
    // The lock is held from the search to the creation, so two connects cannot both miss the
    // record and create it twice. conn_ is set only when this attempt takes the record over; in
    // the refused and already-connected cases it stays null and end() leaves the other user's
    // record alone.
    XIHT* thread = xihQueryThreadEntry();
    xk::ConnectionListLock lock;
    RXKC* found = xk::findConnection(qmgr_, thread);
    if (found != nullptr && (found->flags & rxkcBROKEN)) {
      conn_ = found;
      // The old session must go now, because initContext clears the context and with it the
      // pointer to the session.
      if (conn_->context.session != nullptr) {
        uint32_t reported = 0;
        rriFreeSess("", &conn_->context, &reported);
      }
      // Assigning, not or-ing, drops the broken mark while claiming the record; end() clears the
      // claim.
      conn_->flags = rxkcCALL_IN_PROGRESS;
      return true;
    }
    if (found != nullptr && (found->flags & rxkcCALL_IN_PROGRESS)) return fail(XKRC_CALL_IN_PROGRESS);
    if (found != nullptr) {
      *hconn_ = found->handle;
      *cc_ = XKCC_WARNING;
      *rc_ = XKRC_ALREADY_CONNECTED;
      return false;
    }
    conn_ = xk::newConnection(qmgr_, thread);
    if (conn_ == nullptr) return fail(XKRC_STORAGE_NOT_AVAILABLE);
    return true;
  }

  void initContext() {
    RWRK& c = conn_->context;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(c.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    std::memset(c.qmgrName, ' ', sizeof c.qmgrName);
    // Filling with 0xFF makes an integer field read as -1; the four fields below then get values
    // of their own.
    std::memset(&c.config, 0xFF, sizeof c.config);
    c.config.loaded = 0;
    c.config.retryAll = 1;
    c.config.maxActiveGiven = 0;
    c.config.convert = 1;
    c.connectionHandle = -1;
    c.subpool = xcsIC_MINI_SUBPOOL;
    c.zrtFlag = zrt_;
  }

  // CONN on the session just started; the handle is the caller's on success.
  void sendConn() {
    RWRK& c = conn_->context;
    xecReturnCode rc = MakeCall(conn_, rriSEG_CLIENT_CONN, nullptr, cc_, rc_, conn_->qmgrName,
                                nullptr, nullptr, nullptr,
                                cno_ != nullptr ? &cno_->options : nullptr, nullptr, nullptr);
    // Both results are needed: the engine can return 0 while the completion code says the server
    // refused. connected_ is what stops the search through the table.
    if (rc == 0 && *cc_ != XKCC_FAILED) {
      *hconn_ = conn_->handle;
      connected_ = true;
    } else if (c.session != nullptr) {
      // Releasing the session here lets connectFromTable try its next definition from a clean
      // context.
      uint32_t reported = 0;
      rriFreeSess("", &c, &reported);
    }
  }

  // A session on the definition given; false (the reason in place) when it could not start.
  bool startSession(uint8_t* definition) {
    if (rriInitSess(&conn_->context, definition, rriMODE_CLIENT) != 0) {
      // A failure reason already in place is kept; the general one is filled in only where none is
      // set.
      if (*cc_ != XKCC_FAILED || *rc_ == 0) fail(XKRC_Q_MGR_NOT_AVAILABLE);
      return false;
    }
    return true;
  }

  void connectWithDefinition() {
    // A pointer and an offset together are ambiguous and are refused.
    if (cno_->clientConnPtr != nullptr && cno_->clientConnOffset != 0) {
      fail(XKRC_CLIENT_CONN_ERROR);
      return;
    }
    RWRK& c = conn_->context;
    void* session = nullptr;
    // Here the session block is created before rriInitSess, unlike on the table path, because its
    // character set and the caller's exits must be in place first. If storage fails, the reason
    // set by run() stands and end() reports the error block.
    if (xecReturnCode rc = xcsGetMem(function_, sizeof(RSES), 0, &session)) {
      rrxError(&c.errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
      return;
    }
    std::memset(session, 0, sizeof(RSES));
    c.session = static_cast<RSES*>(session);
    std::memcpy(c.session->eyeCatcher, RSES_EYECATCHER, 4);
    uint16_t ccsid = CSCtrl != nullptr ? uint16_t(CSCtrl->xihProcessCCSID) : kNoProcessCcsid;
    c.session->ccsid = c.session->partnerCcsid = ccsid;
    c.session->partnerEncoding = rriENCODING_NATIVE;
    // The offset counts bytes from the start of the caller's connect options, not from the field
    // that holds it.
    const XKCD* definition =
        cno_->clientConnPtr != nullptr
            ? cno_->clientConnPtr
            : reinterpret_cast<const XKCD*>(reinterpret_cast<const uint8_t*>(cno_) +
                                            cno_->clientConnOffset);
    if (ConvertXKCD(&c, definition, &record_) != 0) {
      fail(XKRC_CD_ERROR);
      return;
    }
    // The caller's exit arrays are the session's; the definition's exit lists are not read.
    if (rriCopyChannelExits(&c, definition) != 0) return;
    // record_ stays allocated until end(), whether or not the session starts.
    if (startSession(record_)) sendConn();
  }

  // Reads the next definition (or the first); a buffer too small is replaced by one of the
  // size the table gives, and the same definition read again.
  xecReturnCode readDefinition(bool first) {
    uint16_t length = uint16_t(bufferLength_);
    xecReturnCode rc = first ? rrxGetFirstChannelDef(table_, nullptr, &length, buffer_, &conn_->context)
                             : rrxGetNextChannelDef(table_, &length, buffer_, &conn_->context);
    // On truncation length holds the size the entry needs. With a buffer of 2288 and an entry of
    // 3000, the buffer is replaced by one of 3000, which also serves later entries.
    if (rc != rrcW_TRUNCATED) return rc;
    if (!getBuffer(length)) return rrcE_NOT_SUPPORTED;
    length = uint16_t(bufferLength_);
    // The repeat must not use rrxGetNextChannelDef, which would move past the entry that was just
    // cut short.
    return first ? rrxGetFirstChannelDef(table_, nullptr, &length, buffer_, &conn_->context)
                 : rrxReadChannelDef(table_, nullptr, 0, &length, buffer_, &conn_->context);
  }

  bool getBuffer(uint32_t length) {
    // The old buffer is released first and its contents are lost, so the caller must read the
    // entry again.
    freeBuffer();
    void* p = nullptr;
    if (xcsGetMem(function_, length, 0, &p) != 0) return false;
    buffer_ = static_cast<uint8_t*>(p);
    bufferLength_ = length;
    return true;
  }
  void freeBuffer() {
    if (buffer_ != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, buffer_);
    // Clearing the pointer makes a second call harmless, which getBuffer and end() depend on.
    buffer_ = nullptr;
  }
  void closeTable() {
    if (table_ != nullptr) rrxCloseChannelDef(table_, &conn_->context);
    table_ = nullptr;
  }

  // Accepts client-connection entries only. An entry whose queue-manager name begins with '*'
  // suits any request; otherwise the name is compared with match_, so a request for "*QM1" finds
  // entries for QM1.
  bool matches(const uint8_t* definition) const {
    if (xk::def::i32(definition, xk::def::kChannelType) != kClientConnection) return false;
    const char* qm = xk::def::text(definition, xk::def::kQueueManagerName);
    return qm[0] == '*' || xk::def::sameText(qm, match_, sizeof match_);
  }

  void connectFromTable() {
    RWRK& c = conn_->context;
    if (rrxOpenChannelDef(rrxOPEN_READ, 0, "!", &table_, &c) != 0) {
      table_ = nullptr;
      return;
    }
    if (!getBuffer(kDefinitionBuffer)) {
      fail(XKRC_STORAGE_NOT_AVAILABLE);
      return;
    }
    // Tells "no entry matched" from "entries matched but none connected": the first ends with
    // XKRC_Q_MGR_NAME_ERROR, the second keeps the reason of the last attempt.
    bool tried = false;
    // A non-zero code, be it the end of the table or a read error, ends the loop.
    for (xecReturnCode rc = readDefinition(true); rc == 0; rc = readDefinition(false)) {
      if (!matches(buffer_)) continue;
      // Each attempt starts with an empty error block and the general reason, so what is finally
      // reported belongs to the last entry tried. startSession would otherwise keep the reason of
      // an earlier entry.
      std::memset(&c.errorBlock, 0, sizeof c.errorBlock);
      std::memcpy(c.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
      tried = true;
      *cc_ = XKCC_FAILED;
      *rc_ = XKRC_Q_MGR_NOT_AVAILABLE;
      if (startSession(buffer_)) sendConn();
      if (connected_) break;
      // Covers a session left by a failed start, where sendConn never ran; the next attempt must
      // begin without one.
      if (c.session != nullptr) {
        uint32_t reported = 0;
        rriFreeSess("", &c, &reported);
      }
    }
    closeTable();
    if (!tried) fail(XKRC_Q_MGR_NAME_ERROR);
  }

  void end() {
    if (conn_ != nullptr) {
      RWRK& c = conn_->context;
      // The error block is part of the connection record, so it has to be reported before the
      // record may be freed.
      if (c.errorBlock.reason != 0) rrxReportError(c.subpool, &c.errorBlock, rrxDEST_ERROR_LOG);
      if (*cc_ == XKCC_FAILED && c.session != nullptr) {
        uint32_t reported = 0;
        rriFreeSess("", &c, &reported);
      }
      // A connect that ended with a warning keeps its record whatever the reason.
      if (*rc_ == XKRC_NONE || *rc_ == kApiExitNotFound || *cc_ == XKCC_WARNING) {
        // Until this mark is cleared, another connect for the same name and thread gets
        // XKRC_CALL_IN_PROGRESS.
        conn_->flags &= ~uint32_t(rxkcCALL_IN_PROGRESS);
      } else {
        FreeConn(conn_);
      }
      closeTable();
    }
    freeBuffer();
    if (record_ != nullptr) xcsFreeMem(xk::component::kRemoteQueueProcessor, record_);
    // When this connect started the services, the restore is forced even if save() was skipped, as
    // it is while there is no control block yet.
    signals_.restore(startedServices_);
    if (traced_) xtr_FNC_retcode(function_.exitId(), uint32_t(*rc_));
    // Last, because the frees and the trace above still use the services. After success or a
    // warning they stay up for later calls, and zstXKDISC ends them.
    if (*cc_ == XKCC_FAILED && startedServices_) xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  }

  const char* name_;
  XKCNO* cno_;
  int32_t* hconn_;
  int32_t* cc_;
  int32_t* rc_;
  uint32_t zrt_;
  xk::CallSignals signals_;
  // True only if xcsInitialize returned 0; it decides both the forced signal restore and the
  // termination after a failure.
  bool startedServices_ = false;
  const xk::XkFunction function_;  // what the trace and the storage name the call by
  bool traced_ = false;
  // The name as requested, a leading '*' included; it identifies the connection record.
  char qmgr_[48];
  char match_[48];
  RXKC* conn_ = nullptr;
  bool connected_ = false;
  RCHN* table_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint32_t bufferLength_ = 0;
  uint8_t* record_ = nullptr;
};

// The record's pointer slots are stored as 0; the caller's exit arrays stay the session's own
// (rriCopyChannelExits). A slot whose pointer the caller gave holds a token instead, so that
// validation refuses only a count without its arrays.
void markExitArrays(const XKCD* cd, uint8_t* record) {
  using xk::wire::ChannelDefinition;
  if (cd->Version < XKCD_VERSION_4) return;  // no arrays, and the fields are not there
  // Pairs each caller pointer with the offset of its slot in the stored record, so one loop can
  // mark them.
  const struct {
    const void* pointer;
    size_t slot;
  } arrays[] = {
      {cd->MsgExitPtr, offsetof(ChannelDefinition, MsgExitPtr)},
      {cd->MsgUserDataPtr, offsetof(ChannelDefinition, MsgUserDataPtr)},
      {cd->SendExitPtr, offsetof(ChannelDefinition, SendExitPtr)},
      {cd->SendUserDataPtr, offsetof(ChannelDefinition, SendUserDataPtr)},
      {cd->ReceiveExitPtr, offsetof(ChannelDefinition, ReceiveExitPtr)},
      {cd->ReceiveUserDataPtr, offsetof(ChannelDefinition, ReceiveUserDataPtr)},
  };
  for (const auto& a : arrays)
    if (a.pointer != nullptr) xk::def::setI32(record, a.slot, 1);
}

}  // namespace

void DoConnect(const char* qmgrName, XKCNO* connectOptions, int32_t* hconn, int32_t* compCode,
               int32_t* reason, uint32_t zrt) {
  Connect(qmgrName, connectOptions, hconn, compCode, reason, zrt).run();
}

xecReturnCode ConvertXKCD(RWRK* context, const XKCD* definition, uint8_t** record) {
  const char* field = nullptr;
  int32_t value = 0;
  // This check also guarantees that the later findVersion call, whose result is used without a
  // test, does not return null. The version is judged before ChannelType is read.
  if (xk::findVersion(xk::kXkcdMap, definition->Version) == nullptr)
    field = "Version", value = definition->Version;
  else if (definition->ChannelType != kClientConnection)
    field = "ChannelType", value = definition->ChannelType;
  if (field != nullptr) return invalidDefinition(context, field, value);
  void* p = nullptr;
  if (xecReturnCode rc =
          xcsGetMem(xk::fn::XKCONNX_20_131, rriCHANNEL_DEFINITION_RECORD_LENGTH, 0, &p)) {
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  auto* r = static_cast<uint8_t*>(p);
  // Clears the whole record, including the part beyond the public fields that the defaults do not
  // reach.
  std::memset(r, 0, rriCHANNEL_DEFINITION_RECORD_LENGTH);
  // The defaults of a version-6 definition, then the caller's fields of its version in their
  // stored form (pointer slots 0): a shorter version keeps the defaults of the fields it lacks.
  xk::wire::ChannelDefinition defaults;
  xk::defaultDefinition(defaults);
  std::memcpy(r, &defaults, xk::kChannelDefPublicLength);
  // The room passed is exactly the wire length of the caller's version, so the defaults beyond it
  // are left untouched.
  xk::encodeRecord(xk::kXkcdMap, definition, definition->Version, xk::Order::little, r,
                   xk::findVersion(xk::kXkcdMap, definition->Version)->wire);
  // encodeRecord has just stored the caller's version. As the missing fields now hold defaults,
  // the record is complete and is marked as the current version.
  xk::def::setI32(r, offsetof(xk::wire::ChannelDefinition, Version), XKCD_CURRENT_VERSION);
  // Has to follow encodeRecord, which writes the pointer slots as 0 and would wipe the marks.
  markExitArrays(definition, r);
  *record = r;
  // The record is handed over before validation, so the caller owns it even when it is refused;
  // Connect frees it in end().
  return rrxValidateChannel(r, context);
}
