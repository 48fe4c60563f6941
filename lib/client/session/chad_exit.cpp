// The auto-definition exit: loaded, called on one candidate definition and unloaded again.
#include "chad_exit.h"

#include <cstdlib>
#include <cstring>

#include "channel_def.h"
#include "channel_exits.h"
#include "definition_fields.h"
#include "exit_call.h"
#include "module_loader.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "trace.h"

namespace xk {
namespace {

// Runs the auto-definition exit through three entry points that share one RXEN. rriInitChadExit
// loads the exit and may make its init call, rriCallChadExit shows it a candidate definition and
// accepts, vetoes or undoes the result, and rriTermChadExit may make the term call and unloads it.
// The exit's user data and user area live in the entry between calls. The init and term calls
// prefer the session's copy of the definition, but the definition call works on the candidate
// itself.
constexpr int32_t kDefaultVetoFeedback = 277;
constexpr size_t kVersion = offsetof(def::Record, Version);

// Set once per process; every thread computes the same value.
bool initAndTermCalls() {
  // The variable only has to exist; its value is not looked at. As the result is kept, changing
  // the environment later cannot separate the init decision from the term decision.
  static const bool calls = std::getenv("XKNOCHADINIT") == nullptr;
  return calls;
}

int32_t definitionCallReason(int32_t channelType) {
  switch (channelType) {
    case XKCHT_SVRCONN: return XKXR_AUTO_SVRCONN;
    case XKCHT_CLUSRCVR: return XKXR_AUTO_CLUSRCVR;
    case XKCHT_CLUSSDR: return XKXR_AUTO_CLUSSDR;
    default: return XKXR_AUTO_RECEIVER;
  }
}

// The definition the init and term calls show: the session's copy, else the candidate.
uint8_t* shownDefinition(RSES* session, uint8_t* candidate) {
  if (session->statusEntry != nullptr) {
    return reinterpret_cast<RSTE*>(session->statusEntry)->definition;
  }
  return candidate;
}

// The init or term call, with the context's queue-manager name in the definition shown.
xecReturnCode lifecycleCall(RWRK* context, const char* exitName, RXEN& entry, uint8_t* candidate,
                            int32_t reason) {
  RSES* session = context->session;
  uint8_t* image = shownDefinition(session, candidate);
  // The name in the definition is saved here, replaced for the call and put back at the end. The
  // inner block ends the ExitDefinition before that, so the restored name is the last thing
  // written.
  char qmgr[sizeof def::Record::QueueManagerName];
  std::memcpy(qmgr, image + def::kQueueManagerName, sizeof qmgr);
  std::memcpy(image + def::kQueueManagerName, context->qmgrName, sizeof qmgr);
  xecReturnCode rc = 0;
  trustOff(context);
  {
    ExitDefinition definition(session, image);
    XKCXP block;
    fillExitParameters(block, session, XKXT_CHANNEL_AUTO_DEF_EXIT, reason);
    // Init goes through initExit, which clears the user area and judges the response. For term
    // only the return code of callExit counts.
    if (reason == XKXR_INIT) {
      rc = initExit(context, entry, exitName, block, definition, nullptr);
    } else {
      int32_t dataLength = 0, agentLength = 0;
      rc = callExit(context, entry, exitName, block, definition, &dataLength, &agentLength,
                    nullptr);
    }
  }
  trustOn(context);
  std::memcpy(image + def::kQueueManagerName, qmgr, sizeof qmgr);
  return rc;
}

void unload(RXEN& entry) {
  if (entry.loaded) xcsUnloadFunction(entry.library);
  // Clearing the flags makes a second unload harmless.
  entry.loaded = entry.active = 0;
}

size_t trimmed(const char* text, size_t width) {
  while (width > 0 && (text[width - 1] == ' ' || text[width - 1] == '\0')) --width;
  return width;
}

xecReturnCode recordChadFailure(RWRK* context, xecReturnCode reason, int32_t a1, int32_t a2,
                                const char* first, size_t firstWidth, const char* second,
                                size_t secondWidth) {
  rrxError(&context->errorBlock, reason, a1, a2, int32_t(trimmed(first, firstWidth)), first,
           int32_t(trimmed(second, secondWidth)), second, 0, nullptr);
  return reason;
}

}  // namespace
}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriInitChadExit(const char* exitName, RXEN* entry, uint8_t* candidate,
                              RWRK* context) {
  // Zeroing comes first so that every early return leaves an entry marked as not loaded, which
  // rriTermChadExit can take without calling or unloading anything.
  std::memset(entry, 0, sizeof *entry);
  if (context->session == nullptr) return rrcE_CHAD_EXIT_NOT_LOADED;
  xecReturnCode rc = loadExit(context, exitName, *entry);
  if (rc == 0 && !entry->loaded) rc = rrcE_CHAD_EXIT_NOT_LOADED;  // a blank name loads nothing
  if (rc != 0 || !initAndTermCalls()) return rc;
  rc = lifecycleCall(context, exitName, *entry, candidate, XKXR_INIT);
  // After a failed init call the caller has nothing left to release.
  if (rc != 0) unload(*entry);
  return rc;
}

xecReturnCode rriCallChadExit(const char* exitName, RXEN* entry, uint8_t** definition,
                              RWRK* context) {
  FunctionTrace trace(xk::fn::rriCallChadExit);
  RSES* session = context->session;
  uint8_t* image = *definition;
  // Parsing comes before the snapshot below, so going back to the snapshot does not bring back
  // exit fields that parsing has blanked.
  if (xecReturnCode rc = rriParseExits(context, image)) return trace.exit(rc);
  const int32_t type = def::i32(image, def::kChannelType);
  XKCXP block;
  fillExitParameters(block, session, XKXT_CHANNEL_AUTO_DEF_EXIT, definitionCallReason(type));
  std::memcpy(block.UserData, entry->userData, sizeof block.UserData);
  std::memcpy(block.UserArea, entry->userArea, sizeof block.UserArea);

  uint8_t before[kChannelDefPublicLength];
  std::memcpy(before, image, sizeof before);
  {
    ExitDefinition exitDefinition(session, image);
    exitDefinition.saveAgentUser();
    trustOff(context);
    {
      FunctionTrace call(xk::fn::rriCALL_AUTODEFEXIT);
      auto* exit = reinterpret_cast<XKCHANNEL_AUTO_DEF_EXIT*>(entry->entry);
      exit(&block, exitDefinition.get());
      call.exit(xecReturnCode(block.Response));
    }
    trustOn(context);
    // Both areas are kept before the response is judged, so the exit's own state survives a veto
    // as well.
    std::memcpy(entry->userData, block.UserData, sizeof entry->userData);
    std::memcpy(entry->userArea, block.UserArea, sizeof entry->userArea);
    // Every response but OK is a veto, and it returns before writeBack. A feedback code of 0 is
    // recorded as 277, any other as given. The channel name comes from the snapshot, which the
    // exit cannot have altered.
    if (block.Response != XKXCC_OK) {
      const int32_t feedback = block.FeedbackCode != 0 ? block.FeedbackCode : kDefaultVetoFeedback;
      return trace.exit(recordChadFailure(context, rrcE_CHAD_SUPPRESSED_BY_EXIT, feedback, 0,
                                          def::text(before, def::kChannelName),
                                          def::kChannelNameWidth, exitName, def::kExitNameWidth));
    }
    exitDefinition.tidyAgentUser();
    exitDefinition.writeBack();
  }
  // The exit may not rename the channel nor change its type or version.
  std::memcpy(image + def::kChannelName, before + def::kChannelName, def::kChannelNameWidth);
  // These restores must follow writeBack, which could overwrite them, and precede validation, so
  // that the definition is checked with its original identity.
  std::memcpy(image + def::kChannelType, before + def::kChannelType, sizeof(int32_t));
  std::memcpy(image + kVersion, before + kVersion, sizeof(int32_t));
  if (rrxValidateChannel(image, context) != 0) {
    for (int k = 0; k < 3; ++k) session->exitCount[k] = 0;
    std::memcpy(image, before, sizeof before);
    // The validation error is reported first because recordChadFailure then uses the same error
    // block for the exit error that the caller gets.
    rrxReportError(context->subpool, &context->errorBlock, rrxDEST_ERROR_LOG);
    return trace.exit(recordChadFailure(context, rrcE_EXIT_ERROR, block.ExitKind,
                                        block.CallReason, exitName, def::kExitNameWidth,
                                        def::text(before, def::kChannelName),
                                        def::kChannelNameWidth));
  }
  return trace.exit(0);
}

void rriTermChadExit(const char* exitName, RXEN* entry, uint8_t* candidate, RWRK* context) {
  if (entry->loaded && initAndTermCalls() && context->session != nullptr) {
    // The result is ignored: the exit is unloaded even if its term call fails.
    lifecycleCall(context, exitName, *entry, candidate, XKXR_TERM);
  }
  unload(*entry);
}

XCS_END_C
