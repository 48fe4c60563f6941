// xkExecute: an administration command sent to the queue manager's command queue, and every
// response collected into the response bag.
#include <cstring>

#include "bag.h"
#include "call_frame.h"
#include "execute.h"
#include "pcf_conversion.h"
#include "storage.h"
#include "trace.h"
#include "xkbag.h"
#include "xki_binding.h"
#include "xkrc.h"

using namespace xk::bag;

namespace {

// Drives one command from argument checks to the collected replies. xkExecute validates the bags,
// opens or adopts the command queue, builds the request, then settles the reply queue, whose name
// the descriptor needs; sendReceive does the put and the loop of gets. Queues carries the handles
// through these steps and remembers which ones were opened here, so its destructor closes just
// those on each way out. The cc and rc pair steers the flow: steps are skipped once it says
// failed.
constexpr int32_t kOpenInputExclusive = 4;
constexpr int32_t kOpenPutAndInquire = 48;
constexpr int32_t kOpenInputCount = 17;       // integer attribute: handles open for input
constexpr int32_t kQueueNameAttribute = 2016;  // character attribute, 48 characters
constexpr int32_t kCloseDeletePurge = 2;
constexpr int32_t kPutNoSyncpoint = 4;
constexpr int32_t kGetWaitNoSyncpointConvert = 0x4005;
// Only a starting size; sendReceive grows the buffer when a reply is longer.
constexpr int32_t kFirstReplyLength = 4096;
constexpr size_t kNameLength = 48;

// Produces a blank-padded field with no terminator. The name must not exceed 48 characters, as the
// copy does not check.
void setName(char* field, const char* name) {
  std::memset(field, ' ', kNameLength);
  std::memcpy(field, name, std::strlen(name));
}

struct Queues {
  int32_t hconn;
  int32_t command = 0;
  int32_t reply = 0;
  bool openedCommand = false;
  bool openedReply = false;
  char replyName[kNameLength];

  // Local codes keep a failing close from overwriting the result of the call. Handles supplied by
  // the caller stay open, because their flags are never set.
  ~Queues() {
    int32_t cc, rc;
    if (openedReply) xkiCalls().close(hconn, &reply, kCloseDeletePurge, &cc, &rc);
    if (openedCommand) xkiCalls().close(hconn, &command, 0, &cc, &rc);
  }
};

void openCommandQueue(Queues& q, int32_t* cc, int32_t* rc) {
  xk::FunctionTrace trace(xk::fn::zaiOpenSysAdminCmdQueue);
  XKOD od = XKOD_DEFAULT;
  setName(od.ObjectName, "SYSTEM.ADMIN.COMMAND.QUEUE");
  xkiCalls().open(q.hconn, &od, kOpenPutAndInquire, &q.command, cc, rc);
  if (*cc == XKCC_FAILED) return;
  // Set before the inquiry, so the queue is closed even when the check below fails.
  q.openedCommand = true;
  int32_t selector = kOpenInputCount, readers = 0;
  xkiCalls().inq(q.hconn, q.command, 1, &selector, 1, &readers, 0, nullptr, cc, rc);
  // With no handle open for input, nothing is reading commands, so the call fails at once instead
  // of waiting out the interval.
  if (*cc == XKCC_OK && readers < 1) {
    *cc = XKCC_FAILED;
    *rc = XKRC_CMD_SERVER_NOT_AVAILABLE;
  }
}

void openReplyQueue(Queues& q, int32_t* cc, int32_t* rc) {
  // For a caller's own queue only the name is needed, to be put in the request as the reply
  // address.
  if (q.reply != 0) {
    xk::FunctionTrace trace(xk::fn::zaiInquireReplyQueueName);
    int32_t selector = kQueueNameAttribute;
    xkiCalls().inq(q.hconn, q.reply, 1, &selector, 0, nullptr, int32_t(kNameLength), q.replyName,
                   cc, rc);
    return;
  }
  xk::FunctionTrace trace(xk::fn::zaiOpenTempReplyQueue);
  XKOD od = XKOD_DEFAULT;
  setName(od.ObjectName, "SYSTEM.DEFAULT.MODEL.QUEUE");
  // The queue manager replaces the asterisk with characters that make the name unique.
  setName(od.DynamicQName, "XKAI.REPLY.*");
  xkiCalls().open(q.hconn, &od, kOpenInputExclusive, &q.reply, cc, rc);
  if (*cc == XKCC_FAILED) return;
  q.openedReply = true;
  // The open has overwritten the model queue's name in the descriptor with that of the queue it
  // created.
  std::memcpy(q.replyName, od.ObjectName, kNameLength);
}

// Puts the request and gets responses until the last one, a failure or the end of the wait.
void sendReceive(Queues& q, XKMD& md, const uint8_t* request, int32_t requestLength,
                 int32_t wait, ZABG* responses, int32_t* cc, int32_t* rc) {
  xk::FunctionTrace trace(xk::fn::zaiSendReceivePCFMsg);
  int32_t size = kFirstReplyLength;
  void* buffer = nullptr;
  if (xcsGetMem(xk::fn::zaiSendReceivePCFMsg, uint32_t(size), 0, &buffer) != 0) {
    *cc = XKCC_FAILED;
    *rc = XKRC_STORAGE_NOT_AVAILABLE;
    return;
  }
  int32_t ccsid = 0;
  // Read before the bag is cleared, so the caller's setting is taken as it was passed in; the
  // replies are requested in this character set.
  zaiInquireInteger(responses, kSelCodedCharSetId, kOnlyItem, &ccsid, cc, rc);
  if (*cc == XKCC_OK) zaiClearBag(responses, cc, rc);
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = kPutNoSyncpoint;
  if (*cc == XKCC_OK)
    xkiCalls().put(q.hconn, q.command, &md, &pmo, requestLength,
                   const_cast<uint8_t*>(request), cc, rc);
  ResponseSet set;
  while (*cc != XKCC_FAILED && !set.complete) {
    // Rebuilt on each pass, since a get overwrites the descriptor. The zeroed message id matches
    // any message, and the correlation id, taken from the id the put assigned to the request,
    // limits the match to its replies.
    XKMD reply = md;
    reply.encoding = XKENC_NATIVE;
    reply.characterSet = ccsid;
    std::memset(reply.messageId, 0, sizeof reply.messageId);
    std::memcpy(reply.correlationId, md.messageId, sizeof reply.correlationId);
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = kGetWaitNoSyncpointConvert;
    // The interval applies to each get, so a command with many replies can take longer than one
    // wait in total.
    gmo.waitInterval = wait;
    int32_t length = 0;
    xkiCalls().get(q.hconn, q.reply, &reply, &gmo, size, buffer, &length, cc, rc);
    // The truncated message stays on the queue, so the next pass can fetch it whole: a 10000-byte
    // reply fails at 4096, then fits.
    if (*rc == XKRC_TRUNCATED_MSG_FAILED) {
      // Grown to the response's length; a length not above the buffer held ends the call.
      void* larger = nullptr;
      if (length <= size) break;
      // The new block is obtained before the old one is freed, so if this fails, buffer is still
      // valid for the single free at the end.
      if (xcsGetMem(xk::fn::zaiSendReceivePCFMsg, uint32_t(length), 0, &larger) != 0) {
        *cc = XKCC_FAILED;
        *rc = XKRC_STORAGE_NOT_AVAILABLE;
        break;
      }
      xcsFreeMem(xk::component::kApplicationInterface, buffer);
      buffer = larger;
      size = length;
      *cc = XKCC_OK;
      *rc = XKRC_NONE;
      // The codes had to be cleared first, as the failed get would otherwise end the loop.
      continue;
    }
    // Replies already collected stay in the bag and lower the failure to a warning; the reason is
    // kept either way.
    if (*rc == XKRC_NO_MSG_AVAILABLE) {
      *cc = set.responses > 0 ? XKCC_WARNING : XKCC_FAILED;
      break;
    }
    if (*cc == XKCC_FAILED) break;
    // The character set comes from the descriptor the get filled in, so it describes the message
    // as delivered, not as requested.
    zaiProcessPCFReplyMsg(responses, reply.characterSet, static_cast<uint8_t*>(buffer), length,
                          set, cc, rc);
  }
  // A set cut short gets no summary items, and the codes that ended the loop are left as they
  // stand.
  if (set.complete) finishResponseSet(responses, set, cc, rc);
  xcsFreeMem(xk::component::kApplicationInterface, buffer);
}

}  // namespace

extern "C" void xkExecute(int32_t hconn, int32_t command, XKHBAG optionsBag, XKHBAG adminBag,
                          XKHBAG responseBag, int32_t adminQ, int32_t responseQ, int32_t* cc,
                          int32_t* rc) {
  CallFrame f(xk::fn::xkExecute, xk::fn::zaiXKExecute, "xkExecute", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Hconn:", hconn);
  d.value("Command:", command);
  d.value("OptionsBag:", optionsBag);
  d.value("RequestBag:", adminBag);
  d.value("ReplyBag:", responseBag);
  d.value("Requestq:", adminQ);
  d.value("Replyq:", responseQ);
  d.outputs({});
  ZABG* options = optionsBag == kNoBag ? nullptr : bagOf(optionsBag);
  ZABG* admin = bagOf(adminBag);
  ZABG* responses = bagOf(responseBag);
  int32_t wait = 0, type = 0;
  // A null options pointer means either no bag or a bad handle, so the handle itself is tested as
  // well.
  if ((optionsBag != kNoBag && options == nullptr) || admin == nullptr || responses == nullptr)
    f.fail(XKRC_HBAG_ERROR);
  else if (responses->systemBag)
    f.fail(XKRC_SYSTEM_BAG_NOT_ALTERABLE);
  else
    zaiProcessExecuteOptionsBag(options, &wait, cc, rc);
  if (*cc == XKCC_OK) {
    zaiInquireInteger(admin, kSelCommandType, kOnlyItem, &type, cc, rc);
    if (*cc == XKCC_OK && type != 1) f.fail(XKRC_COMMAND_TYPE_ERROR);
  }
  const XkiCalls& xki = xkiCalls();
  // All five entry points are checked before anything is opened, because even the cleanup in
  // Queues relies on one of them.
  if (*cc == XKCC_OK && (!xki.open || !xki.close || !xki.get || !xki.put || !xki.inq))
    f.fail(XKRC_UNEXPECTED_ERROR);
  // The queues live in this block, so they are closed before the closing dump is written.
  if (*cc == XKCC_OK) {
    Queues q{hconn, adminQ, responseQ};
    // A command queue passed by the caller is used as it is, without the check for readers.
    if (q.command == 0) openCommandQueue(q, cc, rc);
    uint8_t* request = nullptr;
    int32_t length = 0, messageType = 0, ccsid = 0;
    char format[8];
    if (*cc != XKCC_FAILED)
      zaiBagToPCFMsgInXKAIBuffer(admin, command, &request, &length, &messageType, format, cc, rc);
    // This is the character set of the request, taken from the admin bag; the one for replies
    // comes from the response bag.
    if (*cc != XKCC_FAILED) zaiInquireInteger(admin, kSelCodedCharSetId, 0, &ccsid, cc, rc);
    if (*cc != XKCC_FAILED) openReplyQueue(q, cc, rc);
    if (*cc != XKCC_FAILED) {
      XKMD md = requestDescriptor(requestExpiry(wait), ccsid, format, q.replyName);
      sendReceive(q, md, request, length, wait, responses, cc, rc);
    }
    // Reached after failures too, so a request that was built is released even if it was never
    // sent.
    zaiFreeXKAIBuffer(&request);
  }
  d.exit({"Hconn", "Command", "OptionsBag", "RequestBag", "ReplyBag", "Requestq", "Replyq"});
  d.codes(cc, rc);
}
