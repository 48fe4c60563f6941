// Channel events: the command-format message of each event, and its put.
#include "channel_event.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "agent_services.h"
#include "channel_context.h"
#include "channel_event_message.h"
#include "completion_message.h"
#include "conversation.h"
#include "definition_fields.h"
#include "pcf_writer.h"
#include "pvdr.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "trace.h"
#include "xkc.h"

namespace xk {
namespace {

// Turns a channel event into a command-format message and puts it on the event queue. rriEvent is
// the way in: it checks the connection and the event, makes sure that the queue manager's name is
// known, lets writeChannelEvent fill a buffer on the stack and hands that to the put with a fresh
// descriptor. Completion code, reason and inserts are read from the context's error block, so an
// event has to be raised while that block still describes what happened.
constexpr int32_t kCommandChannelEvent = 46;
constexpr int32_t kPutApplicationQueueManager = 7;
constexpr int32_t kPersistenceAsQueueDefines = 2;
constexpr int32_t kPutOutsideUnitOfWork = 4;
// Queue names travel as blank-padded 48-byte fields.
constexpr char kEventQueue[48 + 1] = "SYSTEM.ADMIN.CHANNEL.EVENT                      ";

// Parameter identifiers.
enum : int32_t {
  kReasonCode = 1013,
  kReasonQualifier = 1020,
  kConversionReasonCode = 1072,
  kErrorIdentifier = 1070,
  kErrorIdentifier2 = 1071,
  kChannelType = 1511,
  kQueueManagerName = 2015,
  kErrorText1 = 3026,
  kErrorText2 = 3027,
  kErrorText3 = 3028,
  kChannelName = 3501,
  kTransmissionQueueName = 3505,
  kConnectionName = 3506,
  kFormat = 3533
};

// Reason qualifiers of a stop.
enum : int32_t {
  kStoppedOk = 7,
  kStoppedError = 8,
  kStoppedRetrying = 9,
  kStoppedDisabled = 10
};

struct ReasonMapping {
  uint32_t internal;
  int32_t administration;
};
// MapChannelReason searches this from the front, so the order of entries does not matter as long
// as each internal code appears once. Two codes may share a number, as 0x20009519 and 0x20809901
// do with 4032, and 0x20006026 stands for itself. A code that is not listed becomes 2195.
constexpr ReasonMapping kReasonMap[] = {
    {0x20009201, 4009}, {0x20009202, 4010}, {0x20009203, 4011}, {0x20009204, 4012},
    {0x20009205, 4013}, {0x20009206, 4014}, {0x20009207, 4015}, {0x20009208, 4016},
    {0x20009209, 4017}, {0x20009211, 4018}, {0x20009215, 4019}, {0x20009217, 4020},
    {0x20009403, 4085}, {0x20009502, 3034}, {0x20009503, 4024}, {0x20009507, 4025},
    {0x20009508, 4026}, {0x20009509, 4027}, {0x20009510, 4028}, {0x20009511, 4029},
    {0x20009512, 4030}, {0x20009514, 4031}, {0x20009519, 4032}, {0x20009520, 4033},
    {0x20009524, 4034}, {0x20009525, 4035}, {0x20009530, 4036}, {0x20009531, 4037},
    {0x20009532, 4063}, {0x20009534, 4038}, {0x20009535, 4039}, {0x20009536, 4065},
    {0x20009540, 4040}, {0x20009541, 3049}, {0x20809901, 4032}, {0x20809903, 4042},
    {0x10009533, 4064}, {0x10809904, 4043}, {0x20006026, int32_t(0x20006026)}};
constexpr int32_t kUnexpectedError = 2195;
constexpr uint32_t kSuppressedByExit = 0x20009403;

void trimmedString(pcf::Writer& w, int32_t parameter, const char* text, uint32_t width) {
  // A blank field is still written, with length 0. Callers that want it left out must test the
  // length first, as definitionNames does.
  w.string(parameter, 0, text, GetLen(width, text));
}

// The definition's name fields that an event carries when they are set.
void definitionNames(pcf::Writer& w, const RSTE* entry) {
  const uint8_t* d = entry->definition;
  const uint32_t queueWidth = uint32_t(def::kTransmissionQueueNameWidth);
  if (GetLen(queueWidth, def::text(d, def::kTransmissionQueueName)) != 0) {
    trimmedString(w, kTransmissionQueueName, def::text(d, def::kTransmissionQueueName),
                  queueWidth);
  }
  if (GetLen(def::kConnectionNameWidth, def::text(d, def::kConnectionName)) != 0) {
    trimmedString(w, kConnectionName, def::text(d, def::kConnectionName),
                  uint32_t(def::kConnectionNameWidth));
  }
}

// The partner's address of the session's conversation; empty without one.
void partnerAddress(pcf::Writer& w, const RWRK* context) {
  // Session and conversation may each be missing; the parameter is then written empty rather than
  // omitted.
  const CONV* conversation = context->session ? context->session->conversation : nullptr;
  const char* address = conversation ? conversation->partnerAddress : "";
  trimmedString(w, kConnectionName, address, uint32_t(strnlen(address, ccxPARTNER_ADDRESS_SIZE - 1)));
}

int32_t stopQualifier(int32_t given, const RSTE* entry, uint32_t recorded) {
  // A qualifier from the caller wins, then the state of the status entry, and only then the
  // recorded error. With none given, a retrying channel yields 9 even if the error block holds a
  // failure; without an entry, the error block alone chooses between 8 and 7.
  if (given != 0) return given;
  if (entry != nullptr && entry->state == rriSTATE_STOPPED) return kStoppedDisabled;
  if (entry != nullptr && entry->state == rriSTATE_RETRYING) return kStoppedRetrying;
  return channelFailed(recorded) ? kStoppedError : kStoppedOk;
}

void textInsert(pcf::Writer& w, int32_t parameter, uint8_t length, const char* text) {
  // The cap keeps a recorded length from reaching beyond the insert's size. Unlike the name
  // fields, inserts keep their trailing blanks.
  w.string(parameter, 0, text, std::min<size_t>(length, rrxTEXT_INSERT_SIZE));
}

}  // namespace

bool knownChannelEvent(int32_t reason) {
  // rriEvent rejects whatever is not listed here before a message is built. A new event therefore
  // needs a case here, and one in writeChannelEvent too if it carries parameters of its own.
  switch (reason) {
    case rriEVENT_AUTO_DEF_OK: case rriEVENT_AUTO_DEF_ERROR: case rriEVENT_STOPPED_BY_USER:
    case rriEVENT_STARTED: case rriEVENT_STOPPED: case rriEVENT_CONVERSION_ERROR:
    case rriEVENT_ACTIVATED: case rriEVENT_NOT_ACTIVATED:
      return true;
    default:
      return false;
  }
}

void writeChannelEvent(pcf::Writer& w, const ChannelEventRequest& r) {
  const RERR& recorded = r.context->errorBlock;
  // Failure is tested first; otherwise a top byte of 0x10 makes a warning, as in 0x10009533, and
  // everything else counts as OK.
  const int32_t compCode = channelFailed(recorded.reason) ? XKCC_FAILED
                           : (recorded.reason >> 24) == 0x10 ? XKCC_WARNING
                                                             : XKCC_OK;
  w.header(XKCFT_EVENT, kCommandChannelEvent, compCode, r.reason);
  trimmedString(w, kQueueManagerName, r.context->qmgrName, 48);
  trimmedString(w, kChannelName, r.channelName, 20);
  if (r.entry != nullptr) definitionNames(w, r.entry);
  switch (r.reason) {
    // The error event adds its reason and then falls through to share the channel type and partner
    // address with the successful one. For both, the qualifier holds the channel type; for stops
    // it holds the stop qualifier, and for conversion errors the conversion reason.
    case rriEVENT_AUTO_DEF_ERROR:
      w.integer(kReasonCode, MapChannelReason(recorded.reason));
      if (recorded.reason == kSuppressedByExit) w.integer(kErrorIdentifier, recorded.arith1);
      [[fallthrough]];
    case rriEVENT_AUTO_DEF_OK:
      w.integer(kChannelType, r.qualifier);
      partnerAddress(w, r.context);
      break;
    case rriEVENT_STOPPED_BY_USER:
      w.integer(kReasonQualifier, stopQualifier(r.qualifier, r.entry, recorded.reason));
      break;
    case rriEVENT_STOPPED:
      w.integer(kReasonQualifier, stopQualifier(r.qualifier, r.entry, recorded.reason));
      // A stop carries the internal code as it is, whereas the auto-definition error above sends
      // the mapped number.
      w.integer(kReasonCode, int32_t(recorded.reason));
      w.integer(kErrorIdentifier, recorded.arith1);
      w.integer(kErrorIdentifier2, recorded.arith2);
      textInsert(w, kErrorText1, recorded.text1Length, recorded.text1);
      textInsert(w, kErrorText2, recorded.text2Length, recorded.text2);
      textInsert(w, kErrorText3, recorded.text3Length, recorded.text3);
      break;
    case rriEVENT_CONVERSION_ERROR:
      w.integer(kConversionReasonCode, r.qualifier);
      trimmedString(w, kFormat, r.format, 8);
      break;
    default:  // started, activated, not activated: nothing more
      break;
  }
}

void fillEventDescriptor(XKMD* descriptor) {
  *descriptor = XKMD_DEFAULT;
  descriptor->version = XKMD_VERSION_2;
  descriptor->messageType = XKMT_DATAGRAM;
  descriptor->expiry = -1;
  descriptor->encoding = XKENC_NATIVE;
  descriptor->characterSet = 0;
  // The literal brings its own padding blank because the copy takes the whole width of the field.
  std::memcpy(descriptor->format, "XKEVENT ", sizeof descriptor->format);
  descriptor->priority = -1;
  descriptor->persistence = kPersistenceAsQueueDefines;
  descriptor->putApplicationType = kPutApplicationQueueManager;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

int32_t MapChannelReason(uint32_t reason) {
  const auto* found = std::find_if(std::begin(kReasonMap), std::end(kReasonMap),
                                   [reason](const ReasonMapping& m) { return m.internal == reason; });
  return found == std::end(kReasonMap) ? kUnexpectedError : found->administration;
}

// Strips blanks only, so a trailing null counts as text. "XKEVENT " with length 8 gives 7, and an
// all-blank field gives 0.
uint32_t GetLen(uint32_t length, const char* text) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

xecReturnCode rriEvent(int32_t reason, int32_t qualifier, const char* channelName,
                       const char* format, RWRK* context, uint8_t* statusEntry) {
  FunctionTrace trace(xk::fn::rriEvent);
  xtr_parms("Event = %0ld, ReasonQualifier = %0ld", long(reason), long(qualifier));
  const RERR& b = context->errorBlock;
  xtr_parms("RetCode = %0lx, rc1 = %d, rc2 = %d, Comment1 = '%s', Comment2 = '%s', "
            "Comment3= '%s'",
            (unsigned long)b.reason, b.arith1, b.arith2, b.text1, b.text2, b.text3);
  // Without a connection there is nowhere to put the event, so it is dropped and reported as
  // success; callers do not fail because of it.
  if (context->connectionHandle < 0) return trace.exit(0);
  if (statusEntry == nullptr && context->session != nullptr) {
    statusEntry = context->session->statusEntry;
  }
  // The name goes into every event, so a blank one is queried now, and a failed query ends the
  // event.
  if (GetLen(sizeof context->qmgrName, context->qmgrName) == 0) {
    xecReturnCode rc = rrxQueryQMName(context);
    if (rc != 0) return trace.exit(rc);
  }
  if (!knownChannelEvent(reason)) {
    // An unknown event is recorded, reported and returned as a bad parameter; nothing is put.
    rrxError(&context->errorBlock, rrcE_BAD_PARAMETER, reason, 0, 0, nullptr, 0, nullptr, 0,
             nullptr);
    XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(reason), 0, nullptr, nullptr, nullptr};
    xcsPVDR(xk::fn::rriEvent, 0, rrcE_BAD_PARAMETER, inserts, nullptr, 0);
    return trace.exit(rrcE_BAD_PARAMETER);
  }
  // The size comes to 2064 bytes. A stop event with both definition names uses every part of that
  // sum: four names, four integers and three inserts. Another parameter there means raising the
  // constant.
  uint8_t message[kChannelEventMaxLength];
  pcf::Writer writer(message, sizeof message);
  writeChannelEvent(writer, {reason, qualifier, channelName, format, context,
                             reinterpret_cast<const RSTE*>(statusEntry)});
  XKMD descriptor;
  fillEventDescriptor(&descriptor);
  // The put's return code becomes the event's own.
  return trace.exit(rriPutToQueue(context, kEventQueue, &descriptor, kPutOutsideUnitOfWork,
                                  uint32_t(writer.length()), message));
}

XCS_END_C
