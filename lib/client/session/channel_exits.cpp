// Channel exits of a session: the exit arrays from the definition's exit lists or from a
// caller's definition, the split of exit names, and the loading, init and term calls.
#include "channel_exits.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "definition_fields.h"
#include "exit_call.h"
#include "module_loader.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"

namespace xk {
namespace {

// Sets up, starts and ends the exits of a session. rriParseExits or rriCopyChannelExits first
// builds arrays of names, data and entries for the message, send and receive kinds; rriInitExits
// then loads everything and makes the init calls, rriTermExits makes the term calls and unloads,
// and freeSessionExits gives the arrays back. The security and message-retry exits have single
// entries in the session instead. exitsDefined keeps the size of each array, while exitCount falls
// as exits switch themselves off, so loops over the arrays must use exitsDefined.
constexpr int kKinds = 3;  // message, send, receive

// The older single fields of each kind, blanked once the arrays exist.
constexpr size_t kSingleName[kKinds] = {def::kMsgExitName, def::kSendExitName,
                                        def::kReceiveExitName};
constexpr size_t kSingleData[kKinds] = {def::kMsgExitData, def::kSendExitData,
                                        def::kReceiveExitData};

// A piece of the exit lists, not null-terminated and valid only as long as the definition it
// points into.
struct Item {
  const uint8_t* text;
  size_t length;
};

// Walks one list of the exit lists; false when the list runs past the end.
class ListReader {
 public:
  ListReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  // The next item, or false at the list's end byte.
  bool next(Item& item) {
    // The end byte is left in place, so repeated calls keep returning false until finish steps
    // over it.
    if (p_ >= end_ || *p_ == kExitListEnd) return false;
    const uint8_t* start = p_;
    while (p_ < end_ && *p_ != kExitListItemEnd && *p_ != kExitListEnd) ++p_;
    // Two item ends in a row give an item of length 0. That matters for pairing: an empty name
    // must still use up its place in the list.
    item = {start, size_t(p_ - start)};
    if (p_ < end_ && *p_ == kExitListItemEnd) ++p_;
    return true;
  }
  // Moves past the list's end byte; false when the list is not ended within the lists.
  bool finish() {
    Item ignored;
    while (next(ignored)) {
    }
    // Running out of bytes without meeting the end byte means that the list is broken. After
    // success, position() is the start of the following list.
    if (p_ >= end_) return false;
    ++p_;
    return true;
  }
  const uint8_t* position() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool blankOrEmpty(const Item& item) {
  for (size_t i = 0; i < item.length; ++i) {
    if (item.text[i] != ' ' && item.text[i] != 0) return false;
  }
  return true;
}

bool namesExit(const uint8_t* definition, size_t offset) {
  // Only the first character decides, so a name with a leading blank counts as no exit, as it does
  // in splitExitName.
  const char c = def::text(definition, offset)[0];
  return c != ' ' && c != 0;
}

// Storage for the exits of a session: the names and data of each kind (blank) and the zeroed
// entries, in the order message, send, receive.
xecReturnCode allocateExitStorage(RWRK* context, const uint32_t count[kKinds], XkFunction function) {
  RSES* session = context->session;
  const uint32_t total = count[0] + count[1] + count[2];
  for (int k = 0; k < kKinds; ++k) {
    session->exitCount[k] = session->exitsDefined[k] = uint16_t(count[k]);
    session->exitNames[k] = session->exitData[k] = nullptr;
    session->exitEntries[k] = nullptr;
  }
  // With no exits nothing is allocated and exitStorage stays null, so a later rriParseExits walks
  // the lists again.
  if (total == 0) return 0;
  void* names = nullptr;
  void* entries = nullptr;
  const uint32_t bytes = total * uint32_t(def::kExitNameWidth + def::kExitDataWidth);
  xecReturnCode rc = xcsGetMem(function, bytes, 0, &names);
  if (rc == 0) {
    rc = xcsGetMem(function, uint32_t(total * sizeof(RXEN)), 0, &entries);
    // Either both blocks exist or neither does, so the names are given back when the entries
    // cannot be had.
    if (rc != 0) xcsFreeMem(component::kRemoteQueueProcessor, names);
  }
  if (rc != 0) {
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    // The counts were set above; they return to 0 so that no loop indexes arrays that do not
    // exist.
    for (int k = 0; k < kKinds; ++k) session->exitCount[k] = session->exitsDefined[k] = 0;
    return rc;
  }
  std::memset(names, ' ', bytes);
  std::memset(entries, 0, total * sizeof(RXEN));
  char* cursor = static_cast<char*>(names);
  RXEN* entry = static_cast<RXEN*>(entries);
  // Each kind gets its names followed by its data in the one block. Counts of 1, 2 and 0 give one
  // name, one data field, two names, two data fields, and the receive pointers stay null.
  for (int k = 0; k < kKinds; ++k) {
    if (count[k] == 0) continue;
    session->exitNames[k] = cursor;
    session->exitData[k] = cursor + count[k] * def::kExitNameWidth;
    cursor = session->exitData[k] + count[k] * def::kExitDataWidth;
    session->exitEntries[k] = entry;
    entry += count[k];
  }
  // These two pointers own the memory. The pointers of each kind only point inside the blocks and
  // must not be freed.
  session->exitStorage = names;
  session->entryStorage = static_cast<RXEN*>(entries);
  return 0;
}

// Only memory is released here; libraries are not unloaded. The entries hold the library handles,
// so rriTermExits has to run first. Clearing the pointers makes a second call harmless.
void freeExitStorage(RSES* session) {
  if (session->exitStorage != nullptr) xcsFreeMem(component::kRemoteQueueProcessor, session->exitStorage);
  if (session->entryStorage != nullptr) xcsFreeMem(component::kRemoteQueueProcessor, session->entryStorage);
  session->exitStorage = nullptr;
  session->entryStorage = nullptr;
  for (int k = 0; k < kKinds; ++k) {
    session->exitNames[k] = session->exitData[k] = nullptr;
    session->exitEntries[k] = nullptr;
    session->exitCount[k] = session->exitsDefined[k] = 0;
  }
}

}  // namespace

// Loads one exit into its entry. A load failure is recorded with the channel and exit names;
// without a status entry (a definition being made automatically) it is only returned.
xecReturnCode loadExit(RWRK* context, const char* field, RXEN& entry) {
  // Cleared first, so that a failure on any path leaves an entry that the init and term calls
  // skip.
  entry.active = entry.loaded = 0;
  std::string library, function;
  const ExitName kind = splitExitName(field, library, function);
  // A blank name is a success that loads nothing. A caller that requires an exit must check
  // `loaded` itself, as rriInitChadExit does.
  if (kind == ExitName::none) return 0;
  xecReturnCode loader = rrcE_USER_EXIT_INVALID;
  if (kind == ExitName::named) {
    void* start = nullptr;
    xcsModuleHandle handle = xcsNULL_MODULE;
    loader = xcsLoadFunction(library.c_str(), context->subpool, &start, &handle,
                             xcsLOAD_EXIT_PATH_2);
    if (loader == 0) {
      loader = xcsQueryProcAddr(handle, function.c_str(), &entry.entry);
      if (loader == 0) {
        entry.library = handle;
        entry.active = entry.loaded = 1;
        return 0;
      }
      // The library was loaded but lacks the function. The entry never received the handle, so it
      // has to be let go here.
      xcsUnloadFunction(handle);
    }
  }
  const RSES* session = context->session;
  if (session == nullptr || session->statusEntry == nullptr) return rrcE_CHAD_EXIT_NOT_LOADED;
  const char* channel = sessionChannelName(session);
  rrxError(&context->errorBlock, rrcE_USER_EXIT_INVALID, int32_t(loader), 0,
           int32_t(strnlen(channel, def::kChannelNameWidth)), channel,
           int32_t(strnlen(field, def::kExitNameWidth)), field, 0, nullptr);
  return rrcE_USER_EXIT_INVALID;
}

// The init call of one loaded exit. -5 makes it inactive (and lowers the active count the
// caller passes); a lower protocol level that the exit sets lowers the session's.
xecReturnCode initExit(RWRK* context, RXEN& entry, const char* name, XKCXP& block,
                       ExitDefinition& definition, uint16_t* activeCount) {
  if (!entry.loaded) return 0;
  // Each init starts with no exit buffer, no feedback and a zeroed user area. userData is left
  // alone because rriInitExits has filled it before loading.
  entry.exitBufferLength = 0;
  entry.exitBuffer = nullptr;
  block.FeedbackCode = 0;
  block.ProtocolLevel = context->session->protocolLevel;
  std::memset(entry.userArea, 0, sizeof entry.userArea);
  int32_t dataLength = 0, agentLength = 0;
  xecReturnCode rc = callExit(context, entry, name, block, definition, &dataLength,
                              &agentLength, nullptr);
  if (rc != 0) return rc;
  switch (block.Response) {
    case XKXCC_OK:
      break;
    case XKXCC_SUPPRESS_EXIT:
      // The exit stays loaded although it is no longer active, so rriTermExits still makes its
      // term call and unloads it.
      entry.active = 0;
      if (activeCount != nullptr && *activeCount > 0) --*activeCount;
      break;
    case XKXCC_CLOSE_CHANNEL:
    case XKXCC_SUPPRESS_FUNCTION:
      return terminatedByExit(context, name);
    default:
      return invalidExitResponse(context, block, name);
  }
  RSES* s = context->session;
  // The level can only go down: with the session at 10, an exit that sets 8 lowers it to 8, while
  // 12 or 0 changes nothing.
  if (block.ProtocolLevel > 0 && block.ProtocolLevel < s->protocolLevel)
    s->protocolLevel = uint8_t(block.ProtocolLevel);
  return 0;
}

namespace {

// Receivers and requesters have a message-retry exit.
bool hasRetryExit(const uint8_t* definition) {
  const int32_t type = def::i32(definition, def::kChannelType);
  return type == XKCHT_RECEIVER || type == XKCHT_REQUESTER || type == XKCHT_CLUSRCVR;
}

uint8_t* definitionCopy(RSES* session) {
  // The session must have a status entry; callers check that first.
  return reinterpret_cast<RSTE*>(session->statusEntry)->definition;
}

}  // namespace

ExitName splitExitName(const char* field, std::string& library, std::string& function) {
  // Expects library(function), so "mylib(Start)  " gives "mylib" and "Start". Without an opening
  // parenthesis the name is invalid, though `library` is still set. A missing closing parenthesis
  // is accepted, and the function then runs to the end of the field. An empty part on either side
  // makes the name invalid.
  if (field[0] == ' ' || field[0] == 0) return ExitName::none;
  // The length is bounded because a name may fill the whole field without a null.
  std::string name(field, strnlen(field, def::kExitNameWidth));
  const size_t open = name.find('(');
  if (open == std::string::npos) {
    library = name.substr(0, name.find(' '));
    function.clear();
    return ExitName::invalid;
  }
  library = name.substr(0, open);
  const size_t close = name.find(')', open + 1);
  function = name.substr(open + 1, close == std::string::npos ? std::string::npos
                                                               : close - open - 1);
  while (!function.empty() && function.back() == ' ') function.pop_back();
  while (!library.empty() && library.back() == ' ') library.pop_back();
  return function.empty() || library.empty() ? ExitName::invalid : ExitName::named;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriParseExits(RWRK* context, uint8_t* definition) {
  FunctionTrace trace(xk::fn::rriParseExits);
  RSES* session = context->session;
  // Arrays that already exist are kept, whether they came from lists or from a caller's
  // definition, since their entries may hold loaded exits. Only the security exit is looked at
  // again.
  if (session->exitStorage != nullptr || session->entryStorage != nullptr) {
    session->securityExitPresent = namesExit(definition, def::kSecurityExitName) ? 1 : 0;
    return trace.exit(0);
  }

  uint32_t listsLength;
  std::memcpy(&listsLength, definition + def::kExitListsLength, sizeof listsLength);
  // A length beyond the maximum counts as no lists at all, which keeps `end` inside the field.
  if (listsLength > def::kMaxExitListsLength) listsLength = 0;
  const uint8_t* lists = definition + def::kExitLists;
  const uint8_t* end = lists + listsLength;

  // First pass: the non-empty names of each kind, and where each kind's two lists start.
  const uint8_t* nameList[kKinds] = {};
  const uint8_t* dataList[kKinds] = {};
  uint32_t count[kKinds] = {};
  const uint8_t* p = lists;
  for (int k = 0; k < kKinds && listsLength > 0; ++k) {
    nameList[k] = p;
    ListReader names(p, end);
    Item item;
    while (names.next(item)) {
      if (!blankOrEmpty(item)) ++count[k];
    }
    // The start of each list is known only from the end of the one before. A broken list therefore
    // drops its own kind and ends the walk, while the kinds already counted stay.
    if (!names.finish()) {
      count[k] = 0;
      break;
    }
    dataList[k] = names.position();
    ListReader data(names.position(), end);
    if (!data.finish()) {
      count[k] = 0;
      break;
    }
    p = data.position();
  }

  xecReturnCode rc = allocateExitStorage(context, count, xk::fn::rriParseExits);
  if (rc != 0) return trace.exit(rc);

  // Second pass: pair the n-th name with the n-th data item; an empty name drops its data.
  for (int k = 0; k < kKinds; ++k) {
    if (count[k] == 0) continue;
    char* names = session->exitNames[k];
    char* data = session->exitData[k];
    // The same items are walked again with the same blankOrEmpty test, so no more names are stored
    // than were counted and allocated.
    ListReader nameItems(nameList[k], end), dataItems(dataList[k], end);
    Item name, value;
    uint32_t n = 0;
    while (nameItems.next(name)) {
      // The data item is taken before the name is tested, which keeps the lists in step. Names A,
      // empty, B with data 1, 2, 3 become A with 1 and B with 3.
      const bool hasData = dataItems.next(value);
      if (blankOrEmpty(name)) continue;
      // Longer names are cut to the width; shorter ones keep the blanks that the allocation wrote
      // behind them.
      std::memcpy(names + n * def::kExitNameWidth, name.text,
                  std::min(name.length, def::kExitNameWidth));
      if (hasData) {
        std::memcpy(data + n * def::kExitDataWidth, value.text,
                    std::min(value.length, def::kExitDataWidth));
      }
      ++n;
    }
  }

  for (int k = 0; k < kKinds; ++k) {
    std::memset(definition + kSingleName[k], ' ', def::kExitNameWidth);
    std::memset(definition + kSingleData[k], ' ', def::kExitDataWidth);
  }
  session->securityExitPresent = namesExit(definition, def::kSecurityExitName) ? 1 : 0;
  return trace.exit(0);
}

xecReturnCode rriCopyChannelExits(RWRK* context, const XKCD* definition) {
  RSES* session = context->session;
  // The old arrays go first, as the allocation overwrites the pointers to them. Exits still loaded
  // must have been ended before this.
  freeExitStorage(session);
  const int32_t defined[kKinds] = {definition->MsgExitsDefined, definition->SendExitsDefined,
                                   definition->ReceiveExitsDefined};
  // Below version 4 the array pointers count as null, and the single fields decide.
  const bool arrays = definition->Version >= XKCD_VERSION_4;
  const void* names[kKinds] = {arrays ? definition->MsgExitPtr : nullptr,
                               arrays ? definition->SendExitPtr : nullptr,
                               arrays ? definition->ReceiveExitPtr : nullptr};
  const void* data[kKinds] = {arrays ? definition->MsgUserDataPtr : nullptr,
                              arrays ? definition->SendUserDataPtr : nullptr,
                              arrays ? definition->ReceiveUserDataPtr : nullptr};
  const char* singleNames[kKinds] = {definition->MsgExitName, definition->SendExitName,
                                     definition->ReceiveExitName};
  const char* singleData[kKinds] = {definition->MsgExitData, definition->SendExitData,
                                    definition->ReceiveExitData};
  int32_t nameLength[kKinds], dataLength[kKinds];
  uint32_t count[kKinds] = {};
  for (int k = 0; k < kKinds; ++k) {
    nameLength[k] = arrays ? definition->ExitNameLength : 0;
    dataLength[k] = arrays ? definition->ExitDataLength : 0;
    // The arrays count for a kind only with a positive number, a pointer and a positive name
    // length. Otherwise the single field is used, even in a version 4 definition.
    if (arrays && defined[k] > 0 && names[k] != nullptr && nameLength[k] > 0) {
      count[k] = uint32_t(defined[k]);
    } else if (singleNames[k][0] != ' ' && singleNames[k][0] != 0) {
      // A definition without arrays names at most one exit of each kind in its single fields.
      count[k] = 1;
      // The single field is treated as an array of one, so the copy loop below serves both forms.
      names[k] = singleNames[k];
      data[k] = singleData[k];
      nameLength[k] = int32_t(def::kExitNameWidth);
      dataLength[k] = int32_t(def::kExitDataWidth);
    }
  }
  xecReturnCode rc = allocateExitStorage(context, count, xk::fn::rriCopyChannelExits);
  if (rc != 0) return rc;
  for (int k = 0; k < kKinds; ++k) {
    // The caller's length is the step from one entry to the next, while the copy is capped at this
    // side's width. Wider entries lose their tail, narrower ones stay blank-padded, and a negative
    // length copies nothing.
    const size_t nameCopy = std::min(size_t(nameLength[k] > 0 ? nameLength[k] : 0),
                                     def::kExitNameWidth);
    const size_t dataCopy = std::min(size_t(dataLength[k] > 0 ? dataLength[k] : 0),
                                     def::kExitDataWidth);
    for (uint32_t i = 0; i < count[k]; ++i) {
      std::memcpy(session->exitNames[k] + i * def::kExitNameWidth,
                  static_cast<const char*>(names[k]) + i * size_t(nameLength[k]), nameCopy);
      if (data[k] != nullptr) {
        std::memcpy(session->exitData[k] + i * def::kExitDataWidth,
                    static_cast<const char*>(data[k]) + i * size_t(dataLength[k]), dataCopy);
      }
    }
  }
  return 0;
}

xecReturnCode rriInitExits(RWRK* context, uint8_t* definition) {
  FunctionTrace trace(xk::fn::rriInitExits);
  RSES* session = context->session;
  trustOff(context);
  xecReturnCode rc = 0;
  // Every exit is loaded before the first init call, so a load failure means that no exit has been
  // started. Those loaded by then stay loaded until rriTermExits.
  for (int k = 0; k < kKinds && rc == 0; ++k) {
    for (uint32_t i = 0; i < session->exitsDefined[k] && rc == 0; ++i) {
      RXEN& entry = session->exitEntries[k][i];
      std::memcpy(entry.userData, session->exitData[k] + i * def::kExitDataWidth,
                  sizeof entry.userData);
      rc = loadExit(context, session->exitNames[k] + i * def::kExitNameWidth, entry);
    }
  }
  if (rc == 0) {
    std::memcpy(session->securityExit.userData, def::text(definition, def::kSecurityExitData),
                sizeof session->securityExit.userData);
    // A blank security exit name returns 0 and leaves the entry unloaded, so the init call further
    // down passes over it.
    rc = loadExit(context, def::text(definition, def::kSecurityExitName), session->securityExit);
  }
  if (rc == 0 && hasRetryExit(definition)) {
    std::memcpy(session->retryExit.userData,
                def::text(definition, offsetof(def::Record, MsgRetryExitData)),
                sizeof session->retryExit.userData);
    rc = loadExit(context, def::text(definition, offsetof(def::Record, MsgRetryExitName)),
                  session->retryExit);
  }
  // Without a status entry there is no definition copy to show, so the exits are loaded but get no
  // init call.
  if (rc == 0 && session->statusEntry != nullptr) {
    ExitDefinition exitDefinition(session, definitionCopy(session));
    XKCD* cd = exitDefinition.get();
    char* singleName[kKinds] = {cd->MsgExitName, cd->SendExitName, cd->ReceiveExitName};
    char* singleData[kKinds] = {cd->MsgExitData, cd->SendExitData, cd->ReceiveExitData};
    const int32_t kinds[kKinds] = {XKXT_CHANNEL_MSG_EXIT, XKXT_CHANNEL_SEND_EXIT,
                                   XKXT_CHANNEL_RCV_EXIT};
    XKCXP block;
    for (int k = 0; k < kKinds && rc == 0; ++k) {
      const uint32_t n = session->exitsDefined[k];
      if (n == 1) std::memcpy(singleData[k], session->exitData[k], def::kExitDataWidth);
      for (uint32_t i = 0; i < n && rc == 0; ++i) {
        const char* name = session->exitNames[k] + i * def::kExitNameWidth;
        // All exits of a kind share one single field in the definition, so it is set before each
        // call to show an exit its own name.
        std::memcpy(singleName[k], name, def::kExitNameWidth);
        if (n > 1) {
          std::memcpy(singleData[k], session->exitData[k] + i * def::kExitDataWidth,
                      def::kExitDataWidth);
        }
        fillExitParameters(block, session, kinds[k], XKXR_INIT);
        // Exits are numbered from 1 within their kind.
        block.ExitIndex = int32_t(i + 1);
        rc = initExit(context, session->exitEntries[k][i], name, block, exitDefinition,
                      &session->exitCount[k]);
      }
    }
    if (rc == 0) {
      fillExitParameters(block, session, XKXT_CHANNEL_SEC_EXIT, XKXR_INIT);
      rc = initExit(context, session->securityExit, cd->SecurityExitName, block, exitDefinition,
                    nullptr);
    }
    if (rc == 0) {
      fillExitParameters(block, session, XKXT_CHANNEL_MSG_RETRY_EXIT, XKXR_INIT);
      rc = initExit(context, session->retryExit, cd->MsgRetryExitName, block, exitDefinition,
                    nullptr);
    }
    // Reached after a failed init call too, so changes made by the exits called so far are written
    // back.
    exitDefinition.writeBack();
  }
  trustOn(context);
  return trace.exit(rc);
}

xecReturnCode rriTermExits(RWRK* context) {
  FunctionTrace trace(xk::fn::rriTermExits);
  RSES* session = context->session;
  if (session == nullptr || session->statusEntry == nullptr) return trace.exit(0);
  trustOff(context);
  xecReturnCode rc = 0;
  {
    ExitDefinition exitDefinition(session);
    XKCD* cd = exitDefinition.get();
    struct Single {
      RXEN* entry;
      int32_t kind;
      const char* name;
      int32_t index;
    };
    // One list in a fixed order serves both loops below. The security and retry names point into
    // `cd`, so the list must not outlive exitDefinition.
    std::vector<Single> exits;
    const int32_t kinds[kKinds] = {XKXT_CHANNEL_MSG_EXIT, XKXT_CHANNEL_SEND_EXIT,
                                   XKXT_CHANNEL_RCV_EXIT};
    for (int k = 0; k < kKinds; ++k) {
      for (uint32_t i = 0; i < session->exitsDefined[k]; ++i) {
        exits.push_back({&session->exitEntries[k][i], kinds[k],
                         session->exitNames[k] + i * def::kExitNameWidth, int32_t(i + 1)});
      }
    }
    exits.push_back({&session->securityExit, XKXT_CHANNEL_SEC_EXIT, cd->SecurityExitName, 1});
    exits.push_back({&session->retryExit, XKXT_CHANNEL_MSG_RETRY_EXIT, cd->MsgRetryExitName, 1});
    XKCXP block;
    for (const Single& e : exits) {
      // The test is on `loaded`, not `active`, so an exit that switched itself off at init is
      // still told about the end.
      if (!e.entry->loaded) continue;
      fillExitParameters(block, session, e.kind, XKXR_TERM);
      block.ExitIndex = e.index;
      int32_t dataLength = 0, agentLength = 0;
      xecReturnCode one = callExit(context, *e.entry, e.name, block, exitDefinition, &dataLength,
                                   &agentLength, nullptr);
      if (one == 0 && block.Response != XKXCC_OK) one = invalidExitResponse(context, block, e.name);
      // The first failure is the one returned, but the remaining exits still get their term call.
      if (rc == 0) rc = one;
    }
    // Unloading waits until all term calls are done, so no library goes away while another exit is
    // still to be called.
    for (const Single& e : exits) {
      if (!e.entry->loaded) continue;
      xcsUnloadFunction(e.entry->library);
      e.entry->loaded = e.entry->active = 0;
    }
    exitDefinition.writeBack();
  }
  trustOn(context);
  return trace.exit(rc);
}

XCS_END_C

namespace xk {

// Gives code outside this unit access to the release; call it after rriTermExits, which needs the
// entries to find the libraries.
void freeSessionExits(RSES* session) { freeExitStorage(session); }

}  // namespace xk
