// One call of a channel exit: the exit's private definition, its parameter block, the checks
// of what it hands back, the agent user id around the call, and the connection switch.
#include "exit_call.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "channel_def_codec.h"
#include "definition_fields.h"
#include "error_block.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "trace.h"

// Carries out one channel exit call from preparation to verdict. ExitDefinition decodes the
// definition image into a private structure, fillExitParameters prepares the parameter block, and
// callExit runs the exit between saveAgentUser and tidyAgentUser. The caller then evaluates the
// response with the check functions and finally calls writeBack, without which the exit's
// definition changes are lost. A failed check logs its specific reason and records rrcE_EXIT_ERROR
// in the context. The user area and the exit buffer fields live in the session's RXEN entry, so
// they carry over from one call to the next.
static_assert(sizeof(XKCXP) == 156 && offsetof(XKCXP, UserArea) == 32 &&
                  offsetof(XKCXP, PartnerQueueManager) == 96 && offsetof(XKCXP, ExitIndex) == 152,
              "exit parameter block");

namespace xk {
namespace {

using Record = wire::ChannelDefinition;

// Both widths come from the record's fields, while ExitDefinition declares its areas as 12 and 64
// bytes. The copies and comparisons below need the two to agree.
constexpr size_t kShortIdWidth = sizeof Record::AgentUserId;
constexpr size_t kLongIdWidth = sizeof Record::LongAgentUserId;

// Steps back over trailing blanks and zero bytes, so either padding is ignored while inner blanks
// count: "AB C  " with width 6 gives 4. An all-blank field gives 0, and no terminator is needed.
size_t trimmedLength(const char* text, size_t width) {
  while (width > 0 && (text[width - 1] == ' ' || text[width - 1] == 0)) --width;
  return width;
}

// Pads a short value with blanks and cuts a long one to the width, without a terminator. The two
// areas must not overlap, because the fill would wipe the source before it is copied.
void blankCopy(char* out, size_t width, const char* in, size_t n) {
  std::memset(out, ' ', width);
  std::memcpy(out, in, n < width ? n : width);
}

// Response flags that each call reason allows.
bool flagsAllowed(int32_t reason, int32_t flags) {
  // Each of these pairs contradicts itself, so setting both flags is refused even where either
  // alone is allowed.
  const bool bothPut = (flags & XKXR2_PUT_WITH_DEF_USERID) && (flags & XKXR2_PUT_WITH_MSG_USERID);
  const bool bothChain = (flags & XKXR2_CONTINUE_CHAIN) && (flags & XKXR2_SUPPRESS_CHAIN);
  switch (reason) {
    case XKXR_MSG:
      return (flags & ~0x1F) == 0 && !bothPut && !bothChain;
    // The mask leaves out the two lowest bits that a message exit may set: 0x05 passes the mask
    // test for a message but fails here because of bit 0x01.
    case XKXR_XMIT:
      return (flags & ~0x1C) == 0 && !bothChain;
    case XKXR_SEC_MSG:
    case XKXR_INIT_SEC:
    case XKXR_RETRY:
      return (flags & ~XKXR2_USE_EXIT_BUFFER) == 0;
    default:
      return flags == 0;
  }
}

// Writes the specific failure to the error log at once; the chain's result is rrcE_EXIT_ERROR.
void logExitFault(RWRK* context, xecReturnCode reason, int32_t a1, int32_t a2,
                  const char* exitName) {
  // A separate error block is used so that logging the specific failure leaves the context's block
  // to recordExitError.
  RERR local = {};
  std::memcpy(local.eyeCatcher, RERR_EYECATCHER, 4);
  rrxError(&local, reason, a1, a2, int32_t(trimmedLength(exitName, def::kExitNameWidth)),
           exitName, 0, nullptr, 0, nullptr);
  rrxReportError(context->subpool, &local, rrxDEST_ERROR_LOG);
}

// Returns its reason as well as recording it, so that a check can end with this call. The names go
// in with trimmed lengths because they are blank-padded and not terminated.
xecReturnCode recordExitError(RWRK* context, const XKCXP& block, const char* exitName) {
  const char* channel = sessionChannelName(context->session);
  rrxError(&context->errorBlock, rrcE_EXIT_ERROR, block.ExitKind, block.CallReason,
           int32_t(trimmedLength(exitName, def::kExitNameWidth)), exitName,
           int32_t(trimmedLength(channel, def::kChannelNameWidth)), channel, 0, nullptr);
  return rrcE_EXIT_ERROR;
}

void switchConnection(RWRK* context, int32_t phase) {
  int32_t lcno[32] = {};
  std::memcpy(lcno, "LCNO", 4);
  lcno[1] = 1;
  const bool serverConnection =
      context->session && context->session->role == rriROLE_SERVER_CONNECTION;
  // The value 1 is used only for phase 1 on a server connection; phase 0, other roles and a
  // missing session all give 7.
  lcno[2] = phase == 1 && serverConnection ? 1 : 7;
  lcno[4] = -1;
  int32_t cc = 0, reason = 0;
  lpiSPIAlter(context->connectionHandle, phase, lcno, &cc, &reason);
}

}  // namespace

// Without a session or status entry the result is 20 blanks, which trimmedLength reduces to 0, so
// error reporting needs no null check of its own.
const char* sessionChannelName(const RSES* session) {
  static const char kNone[20] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (session == nullptr || session->statusEntry == nullptr) return kNone;
  return def::text(reinterpret_cast<const RSTE*>(session->statusEntry)->definition,
                   def::kChannelName);
}

// The image here is the one inside the status entry, so writeBack changes the entry itself. The
// session and its status entry must exist.
ExitDefinition::ExitDefinition(RSES* session)
    : image_(reinterpret_cast<RSTE*>(session->statusEntry)->definition) {
  build(session);
}

// Takes the image from the caller but the exit arrays still from the session. The image must stay
// valid until the last writeBack, since only its address is kept.
ExitDefinition::ExitDefinition(RSES* session, uint8_t* image) : image_(image) { build(session); }

ExitDefinition::~ExitDefinition() {
  // The copy may hold passwords: it does not outlive the calls.
  std::memset(cd_.UserPassword, 0, sizeof cd_.UserPassword);
  std::memset(cd_.RemotePassword, 0, sizeof cd_.RemotePassword);
}

void ExitDefinition::build(RSES* session) {
  std::memset(&cd_, 0, sizeof cd_);
  cd_.Version = XKCD_CURRENT_VERSION;
  decodeRecord(kXkcdMap, image_, kChannelDefPublicLength, XKCD_CURRENT_VERSION, Order::little,
               &cd_);
  // The three tables run in the order message, send, receive, the same order as the session's
  // arrays. The structure receives the session's own array addresses, not copies, so an exit that
  // writes through them changes the session's arrays.
  void** names[3] = {&cd_.MsgExitPtr, &cd_.SendExitPtr, &cd_.ReceiveExitPtr};
  void** data[3] = {&cd_.MsgUserDataPtr, &cd_.SendUserDataPtr, &cd_.ReceiveUserDataPtr};
  int32_t* defined[3] = {&cd_.MsgExitsDefined, &cd_.SendExitsDefined, &cd_.ReceiveExitsDefined};
  for (int k = 0; k < 3; ++k) {
    *names[k] = session->exitNames[k];
    *data[k] = session->exitData[k];
    *defined[k] = session->exitsDefined[k];
  }
  // The structure holds only a pointer to the long id, so the text is kept in a member and the
  // pointer aimed at it. A bytewise copy of this object would point into the original, which is
  // one reason why copying is deleted.
  std::memcpy(longAgentUserId_, image_ + offsetof(Record, LongAgentUserId), kLongIdWidth);
  cd_.AgentUserIdPtr = longAgentUserId_;
}

// Takes the snapshot that tidyAgentUser compares against. The pointer is reset before it is saved,
// so a different pointer after the call can only come from the exit.
void ExitDefinition::saveAgentUser() {
  cd_.AgentUserIdPtr = longAgentUserId_;
  std::memcpy(saved_.shortId, cd_.AgentUserId, sizeof saved_.shortId);
  saved_.length = cd_.AgentUserIdLength;
  saved_.pointer = cd_.AgentUserIdPtr;
  std::memcpy(saved_.longId, longAgentUserId_, sizeof saved_.longId);
  std::memcpy(saved_.securityId, cd_.AgentSecurityId, sizeof saved_.securityId);
}

// Brings the short and long user ids back into step when the exit changed one of them. A new
// pointer, length or text counts as a change of the long id, and the long id wins if both changed.
// If only the short id becomes "bob", the long area becomes "bob" padded with blanks and the
// length 3.
void ExitDefinition::tidyAgentUser() {
  const bool shortChanged = std::memcmp(saved_.shortId, cd_.AgentUserId, kShortIdWidth) != 0;
  const bool longChanged = cd_.AgentUserIdPtr != saved_.pointer ||
                           cd_.AgentUserIdLength != saved_.length ||
                           std::memcmp(saved_.longId, longAgentUserId_, kLongIdWidth) != 0;
  if (!shortChanged && !longChanged) return;
  // A security id that the exit left alone belongs to the previous user, so it is cleared at the
  // end; one that the exit supplied along with the new user is kept.
  const bool securityKept =
      std::memcmp(saved_.securityId, cd_.AgentSecurityId, sizeof saved_.securityId) == 0;
  if (!longChanged) {
    const size_t n = trimmedLength(cd_.AgentUserId, kShortIdWidth);
    blankCopy(longAgentUserId_, kLongIdWidth, cd_.AgentUserId, n);
    cd_.AgentUserIdLength = int32_t(n);
  } else {
    // A long id is as long as its area, never cut to the short id's width.
    const char* source = cd_.AgentUserIdPtr;
    // A null pointer or a length of zero or less counts as an empty id, and the next line caps a
    // length at the 64 bytes of the area.
    size_t n = cd_.AgentUserIdLength > 0 && source != nullptr ? size_t(cd_.AgentUserIdLength) : 0;
    if (n > kLongIdWidth) n = kLongIdWidth;
    // The id passes through a local buffer because the source may be the long id area itself,
    // which blankCopy blanks before it copies.
    char id[kLongIdWidth];
    std::memcpy(id, source != nullptr ? source : "", n);
    n = trimmedLength(id, n);
    blankCopy(longAgentUserId_, kLongIdWidth, id, n);
    cd_.AgentUserIdLength = int32_t(n);
    // The short id is the part before an '@' found within the first 12 characters, otherwise those
    // 12 characters: "user1@dept" gives "user1". An '@' further along is not looked for.
    size_t shortLength = n < kShortIdWidth ? n : kShortIdWidth;
    const void* at = std::memchr(id, '@', shortLength);
    if (at != nullptr) shortLength = size_t(static_cast<const char*>(at) - id);
    blankCopy(cd_.AgentUserId, kShortIdWidth, id, shortLength);
  }
  cd_.AgentUserIdPtr = longAgentUserId_;
  if (securityKept) std::memset(cd_.AgentSecurityId, 0, sizeof cd_.AgentSecurityId);
}

void ExitDefinition::writeBack() {
  // The passwords of the image stay as they are (scrambled or blank); an exit's change of them
  // does not travel into a record other processes can read.
  char userPassword[sizeof Record::UserPassword], remotePassword[sizeof Record::RemotePassword];
  // Both fields must be taken out before encodeRecord overwrites the image, and are put back after
  // it.
  std::memcpy(userPassword, image_ + offsetof(Record, UserPassword), sizeof userPassword);
  std::memcpy(remotePassword, image_ + offsetof(Record, RemotePassword), sizeof remotePassword);
  encodeRecord(kXkcdMap, &cd_, XKCD_CURRENT_VERSION, Order::little, image_,
               kChannelDefPublicLength);
  std::memcpy(image_ + offsetof(Record, UserPassword), userPassword, sizeof userPassword);
  std::memcpy(image_ + offsetof(Record, RemotePassword), remotePassword, sizeof remotePassword);
  // The long id is stored separately because the encoded structure carries only its address.
  std::memcpy(image_ + offsetof(Record, LongAgentUserId), longAgentUserId_, kLongIdWidth);
}

// Leaves the user data and user area zero, since callExit fills them from the entry. The index of
// 1 suits a single exit; runChain replaces it for each exit of a chain.
void fillExitParameters(XKCXP& block, const RSES* session, int32_t kind, int32_t reason) {
  std::memset(&block, 0, sizeof block);
  std::memcpy(block.EyeCatcher, XKCXP_STRUC_ID, 4);
  block.Version = XKCXP_VERSION_4;
  block.ExitKind = kind;
  block.CallReason = reason;
  block.ExitIndex = 1;
  std::memcpy(block.PartnerQueueManager, session->partnerQMgrName,
              sizeof block.PartnerQueueManager);
  block.ProtocolLevel = session->protocolLevel;
  block.PartnerCapabilities = (session->capabilities & 0x01) ? 1 : 0;
}

xecReturnCode callExit(RWRK* context, RXEN& entry, const char* exitName, XKCXP& block,
                       ExitDefinition& definition, int32_t* dataLength,
                       int32_t* agentBufferLength, void* agentBuffer) {
  // The block may be shared by a whole chain, so each exit's own data and area are loaded just
  // before its call.
  std::memcpy(block.UserData, entry.userData, sizeof block.UserData);
  std::memcpy(block.UserArea, entry.userArea, sizeof block.UserArea);
  // Cleared so that an exit which sets neither field is not judged by what the previous exit left
  // in the block.
  block.Response = 0;
  block.ResponseFlags = 0;
  definition.saveAgentUser();
  {
    FunctionTrace trace(xk::fn::rriCALL_EXIT);
    auto* exit = reinterpret_cast<XKCHANNEL_EXIT*>(entry.entry);
    // The exit receives the addresses of the entry's buffer fields, so a buffer it supplies is
    // still known at its next call.
    exit(&block, definition.get(), dataLength, agentBufferLength, agentBuffer,
         &entry.exitBufferLength, &entry.exitBuffer);
    trace.exit(xecReturnCode(block.Response));
  }
  // The area is kept before the flags are checked, so the exit's state survives even a call whose
  // result is refused.
  std::memcpy(entry.userArea, block.UserArea, sizeof entry.userArea);
  definition.tidyAgentUser();
  // A return of 0 covers the flags only; the caller still has to judge block.Response and any
  // lengths and buffer.
  if (flagsAllowed(block.CallReason, block.ResponseFlags)) return 0;
  logExitFault(context, rrcE_INVALID_EXIT_RESPONSE2, block.ResponseFlags, 0, exitName);
  return recordExitError(context, block, exitName);
}

xecReturnCode checkExitLengths(RWRK* context, const XKCXP& block, const char* exitName,
                               int32_t dataLength, int32_t agentBufferLength,
                               const RXEN& entry, int32_t minimumLength) {
  const bool exitBuffer = block.ResponseFlags & XKXR2_USE_EXIT_BUFFER;
  xecReturnCode fault = 0;
  int32_t limit = 0;
  // The maximum with 0 makes a negative length fail even if a caller passes a negative minimum.
  // The logged limit stays 0 in this case.
  if (dataLength < std::max(0, minimumLength)) {
    fault = rrcE_INVALID_EXIT_DATALEN;
  } else if (!exitBuffer && dataLength > agentBufferLength) {
    // Only the buffer that holds the data sets the limit. With an agent buffer of 100, a length of
    // 120 fails here, but passes when the exit uses its own buffer of 200.
    fault = rrcE_EXIT_DATALEN_GT_AGENTBL;
    limit = agentBufferLength;
  } else if (exitBuffer && dataLength > entry.exitBufferLength) {
    fault = rrcE_EXIT_DATALEN_GT_EXITBL;
    limit = entry.exitBufferLength;
  }
  if (fault == 0) return 0;
  logExitFault(context, fault, dataLength, limit, exitName);
  return recordExitError(context, block, exitName);
}

xecReturnCode checkExitBuffer(RWRK* context, const XKCXP& block, const char* exitName,
                              const RXEN& entry) {
  if (!(block.ResponseFlags & XKXR2_USE_EXIT_BUFFER) || entry.exitBuffer != nullptr) return 0;
  logExitFault(context, rrcE_INVALID_EXIT_BUF_ADDR, 0, 0, exitName);
  return recordExitError(context, block, exitName);
}

xecReturnCode invalidExitResponse(RWRK* context, const XKCXP& block, const char* exitName) {
  logExitFault(context, rrcE_INVALID_EXIT_RESPONSE, block.Response, 0, exitName);
  return recordExitError(context, block, exitName);
}

// The channel name comes first and the exit name second, the reverse of recordExitError. Nothing
// is logged here; the reason is only recorded and returned.
xecReturnCode terminatedByExit(RWRK* context, const char* exitName) {
  const char* channel = sessionChannelName(context->session);
  rrxError(&context->errorBlock, rrcE_TERMINATED_BY_EXIT, 0, 0,
           int32_t(trimmedLength(channel, def::kChannelNameWidth)), channel,
           int32_t(trimmedLength(exitName, def::kExitNameWidth)), exitName, 0, nullptr);
  return rrcE_TERMINATED_BY_EXIT;
}

// Every trustOff needs a matching trustOn on each way out, which is why the exit calls collect
// their result in rc and return at the end.
void trustOff(RWRK* context) { switchConnection(context, 0); }
void trustOn(RWRK* context) { switchConnection(context, 1); }

}  // namespace xk
