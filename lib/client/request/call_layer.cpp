// The call layer: local argument checks, the signal actions, the connection look-up and the
// request engine, for every queuing call of both client libraries.
#include "call_layer.h"

#include <unistd.h>

#include <cstring>

#include "call_signals.h"
#include "connection.h"
#include "segment_header.h"
#include "session.h"
#include "session_call.h"
#include "startup.h"
#include "trace.h"

namespace {

constexpr int32_t kFirstObjectSelector = 2001;  // selectors below this name integer attributes

// Entry and exit records, signal actions and the reason of the exit, for one call.
class CallScope {
 public:
  // The entry record is written before the signal actions are saved, and the destructor undoes
  // this in reverse. Both pointers must outlive the scope.
  CallScope(xk::XkFunction function, int32_t* cc, int32_t* reason)
      : function_(function), cc_(cc), reason_(reason) {
    xtr_FNC_entry(function_.id(), 0);
    signals_.save();
  }
  // Reads the reason at the end of the scope, so the exit record shows whatever the call finally
  // stored, on early returns too.
  ~CallScope() {
    signals_.restore();
    xtr_FNC_retcode(function_.exitId(), uint32_t(*reason_));
  }
  // Returns false so that a check can set the result and return in one statement, as countsValid
  // does.
  bool fail(int32_t reason) {
    *cc_ = XKCC_FAILED;
    *reason_ = reason;
    return false;
  }
  // The caller's connection, or null with GetConn's result in place.
  RXKC* connection(int32_t hconn) {
    // A result other than XKCC_OK gives null, even if GetConn returned a record. A caller that
    // must still reach a broken connection, as zstXKDISC does, has to use GetConn itself.
    RXKC* c = GetConn(hconn, cc_, reason_);
    return *cc_ == XKCC_OK ? c : nullptr;
  }

 private:
  xk::XkFunction function_;
  int32_t* cc_;
  int32_t* reason_;
  xk::CallSignals signals_;
};

// A call whose only local check is the connection.
void simpleCall(xk::XkFunction function, uint8_t type, int32_t hconn, int32_t* hobj, int32_t* cc,
                int32_t* reason, void* p7 = nullptr, void* p8 = nullptr, void* p9 = nullptr,
                void* p10 = nullptr, int32_t* p11 = nullptr, int32_t* p12 = nullptr) {
  // The scope lives until the request has ended, so the exchange with the server runs between the
  // save and the restore of the signal actions.
  CallScope scope(function, cc, reason);
  if (RXKC* c = scope.connection(hconn))
    MakeCall(c, type, hobj, cc, reason, p7, p8, p9, p10, p11, p12, nullptr);
}

// Checks in a fixed order and reports the first fault: with selectors and ints both negative the
// caller sees XKRC_SELECTOR_COUNT_ERROR. Zero is accepted for each count.
bool countsValid(CallScope& scope, int32_t selectors, int32_t ints, int32_t chars) {
  if (selectors < 0) return scope.fail(XKRC_SELECTOR_COUNT_ERROR);
  if (ints < 0) return scope.fail(XKRC_INT_ATTR_COUNT_ERROR);
  if (chars < 0) return scope.fail(XKRC_CHAR_ATTR_LENGTH_ERROR);
  return true;
}

}  // namespace

void zstForgetParentServices(void) {
  // fork copies the parent's pointer to the control block, but the pid stored in it stays the
  // parent's; a mismatch with getpid() therefore reveals a child. The eye-catcher is compared
  // before the pid is believed, and a pid of 0 is left alone.
  if (CSCtrl != nullptr && std::memcmp(CSCtrl->xihEyeCatcher, XIH_EYECATCHER, 4) == 0 &&
      CSCtrl->xihPid != 0 && CSCtrl->xihPid != uint32_t(getpid()))
    xcsClearCS();
}

// No CallScope here: DoConnect starts the services and does its own tracing and signal handling.
void zstXKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason, uint32_t zrt) {
  DoConnect(name, nullptr, hconn, cc, reason, zrt);
}

void zstXKCONNX(char* name, XKCNO* cno, int32_t* hconn, int32_t* cc, int32_t* reason,
                uint32_t zrt) {
  // The null test must come first, as the others read the structure. The version range matters
  // because DoConnect uses the version to decide which fields exist.
  if (cno == nullptr || std::memcmp(cno->eyeCatcher, XKCNO_STRUC_ID, 4) != 0 ||
      cno->version < XKCNO_VERSION_0 || cno->version > XKCNO_VERSION_2) {
    *cc = XKCC_FAILED;
    *reason = XKRC_CNO_ERROR;
    return;
  }
  DoConnect(name, cno, hconn, cc, reason, zrt);
}

void zstXKDISC(int32_t* hconn, int32_t* cc, int32_t* reason) {
  {
    // The inner block ends the scope, and with it restores the signals and writes the exit record,
    // before the services are terminated below.
    CallScope scope(xk::fn::XKDISC_20_74, cc, reason);
    // GetConn is called directly because a broken connection must still be released here;
    // CallScope::connection would return null for it.
    RXKC* c = GetConn(*hconn, cc, reason);
    if (c != nullptr && (*cc == XKCC_OK || *reason == XKRC_CONNECTION_BROKEN)) {
      // The server is told only if the link still works. The result of that call does not stop the
      // clean-up that follows.
      if (c->context.session != nullptr && !(c->flags & rxkcBROKEN))
        MakeCall(c, rriSEG_CLIENT_DISC, nullptr, cc, reason, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr);
      // The session is tested again after the request, and is released before FreeConn gives up
      // the record that holds its context.
      if (c->context.session != nullptr) {
        uint32_t reported = 0;
        rriFreeSess("", &c->context, &reported);
      }
      *hconn = -1;
      FreeConn(c);
    }
  }
  if (*cc != XKCC_FAILED) xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
}

void zstXKOPEN(int32_t hconn, XKOD* od, int32_t options, int32_t* hobj, int32_t* cc,
               int32_t* reason) {
  // The options travel as the address of this function's own parameter, which is valid because
  // MakeCall finishes before the return.
  simpleCall(xk::fn::XKOPEN_20_75, rriSEG_CLIENT_OPEN, hconn, hobj, cc, reason, od, nullptr, nullptr,
             nullptr, &options);
}

void zstXKCLOSE(int32_t hconn, int32_t* hobj, int32_t options, int32_t* cc, int32_t* reason) {
  simpleCall(xk::fn::XKCLOSE_20_76, rriSEG_CLIENT_CLOSE, hconn, hobj, cc, reason, nullptr, nullptr,
             nullptr, nullptr, &options);
  // The caller's handle is invalidated on success or warning; after a failure it keeps its value.
  if (*cc != XKCC_FAILED) *hobj = -1;
}

void zstXKGET(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, int32_t bufferLength,
              void* buffer, int32_t* dataLength, int32_t* cc, int32_t* reason) {
  CallScope scope(xk::fn::XKGET_20_78, cc, reason);
  // The length is checked before the connection, so a negative length is reported even with a bad
  // connection handle.
  if (bufferLength < 0) return (void)scope.fail(XKRC_BUFFER_LENGTH_ERROR);
  if (RXKC* c = scope.connection(hconn))
    MakeCall(c, rriSEG_CLIENT_GET, &hobj, cc, reason, nullptr, md, gmo, buffer, &bufferLength,
             dataLength, nullptr);
}

void zstXKPUT(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, int32_t bufferLength,
              void* buffer, int32_t* cc, int32_t* reason) {
  CallScope scope(xk::fn::XKPUT_20_77, cc, reason);
  if (bufferLength < 0) return (void)scope.fail(XKRC_BUFFER_LENGTH_ERROR);
  if (RXKC* c = scope.connection(hconn))
    MakeCall(c, rriSEG_CLIENT_PUT, &hobj, cc, reason, nullptr, md, pmo, buffer, &bufferLength,
             nullptr, nullptr);
}

void zstXKPUT1(int32_t hconn, XKOD* od, XKMD* md, XKPMO* pmo, int32_t bufferLength, void* buffer,
               int32_t* cc, int32_t* reason) {
  CallScope scope(xk::fn::XKPUT1_20_79, cc, reason);
  if (bufferLength < 0) return (void)scope.fail(XKRC_BUFFER_LENGTH_ERROR);
  // This call has no object handle from the caller, but the engine takes a pointer to one, so a
  // local zero stands in and is dropped afterwards.
  int32_t hobj = 0;
  if (RXKC* c = scope.connection(hconn))
    MakeCall(c, rriSEG_CLIENT_PUT1, &hobj, cc, reason, od, md, pmo, buffer, &bufferLength,
             nullptr, nullptr);
}

void zstXKSET(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
              int32_t intCount, int32_t* ints, int32_t charLength, char* chars, int32_t* cc,
              int32_t* reason) {
  CallScope scope(xk::fn::XKSET_20_83, cc, reason);
  // Counts come before the connection here, the reverse of zstXKINQ: with a bad handle and a
  // negative count, this call reports the count and the inquiry reports the connection.
  if (!countsValid(scope, selectorCount, intCount, charLength)) return;
  if (RXKC* c = scope.connection(hconn))
    MakeCall(c, rriSEG_CLIENT_SET, &hobj, cc, reason, selectors, ints, chars, nullptr,
             &selectorCount, &intCount, &charLength);
}

void zstXKINQ(int32_t hconn, int32_t hobj, int32_t selectorCount, int32_t* selectors,
              int32_t intCount, int32_t* ints, int32_t charLength, char* chars, int32_t* cc,
              int32_t* reason) {
  CallScope scope(xk::fn::XKINQ_20_82, cc, reason);
  RXKC* c = scope.connection(hconn);
  if (c == nullptr || !countsValid(scope, selectorCount, intCount, charLength)) return;
  int32_t integerSelectors = 0;
  // Counts the integer selectors so that the engine is not told of more integer room than can be
  // filled. With selectors 5, 2001 and 20 and intCount 10, two are below 2001 and intCount becomes
  // 2; with intCount 1 it stays 1. The loop must follow countsValid. The change is to the local
  // copy.
  for (int32_t i = 0; i < selectorCount; ++i) {
    if (selectors[i] < kFirstObjectSelector) ++integerSelectors;
  }
  if (integerSelectors < intCount) intCount = integerSelectors;
  MakeCall(c, rriSEG_CLIENT_INQ, &hobj, cc, reason, selectors, ints, chars, nullptr,
           &selectorCount, &intCount, &charLength);
}

void zstXKCMIT(int32_t hconn, int32_t* cc, int32_t* reason) {
  simpleCall(xk::fn::XKCMIT_20_80, rriSEG_CLIENT_CMIT, hconn, nullptr, cc, reason);
}

void zstXKBACK(int32_t hconn, int32_t* cc, int32_t* reason) {
  simpleCall(xk::fn::XKBACK_20_81, rriSEG_CLIENT_BACK, hconn, nullptr, cc, reason);
}

void zstXKBEGIN(int32_t hconn, void*, int32_t* cc, int32_t* reason) {
  CallScope scope(xk::fn::XKBEGIN_20_125, cc, reason);
  // A valid connection still ends in XKRC_ENVIRONMENT_ERROR and nothing is sent; an invalid one
  // keeps GetConn's reason.
  if (scope.connection(hconn) != nullptr) scope.fail(XKRC_ENVIRONMENT_ERROR);
}
