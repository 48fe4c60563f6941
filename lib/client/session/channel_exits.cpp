// Channel exits at session start and end: the exit arrays from the definition's exit lists,
// the split of exit names, and the connection switch around a group of exit calls.
#include "channel_exits.h"

#include <cstring>

#include "channel_context.h"
#include "definition_fields.h"
#include "qm_services.h"
#include "return_codes.h"
#include "storage.h"
#include "trace.h"

namespace xk {
namespace {

constexpr int kKinds = 3;  // message, send, receive

// The older single fields of each kind, blanked once the arrays exist.
constexpr size_t kSingleName[kKinds] = {def::kMsgExitName, def::kSendExitName,
                                        def::kReceiveExitName};
constexpr size_t kSingleData[kKinds] = {def::kMsgExitData, def::kSendExitData,
                                        def::kReceiveExitData};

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
    if (p_ >= end_ || *p_ == kExitListEnd) return false;
    const uint8_t* start = p_;
    while (p_ < end_ && *p_ != kExitListItemEnd && *p_ != kExitListEnd) ++p_;
    item = {start, size_t(p_ - start)};
    if (p_ < end_ && *p_ == kExitListItemEnd) ++p_;
    return true;
  }
  // Moves past the list's end byte; false when the list is not ended within the lists.
  bool finish() {
    Item ignored;
    while (next(ignored)) {
    }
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

// The queue-manager connection is switched around each group of exit calls; a client's
// replacement of the switch does nothing.
void switchConnection(RWRK* context, int32_t phase) {
  int32_t lcno[32] = {};
  std::memcpy(lcno, "LCNO", 4);
  lcno[1] = 1;
  const bool serverConnection =
      context->session && context->session->role == rriROLE_SERVER_CONNECTION;
  lcno[2] = phase == 1 && serverConnection ? 1 : 7;
  lcno[4] = -1;
  int32_t cc = 0, reason = 0;
  lpiSPIAlter(context->connectionHandle, phase, lcno, &cc, &reason);
}

bool namesExit(const uint8_t* definition, size_t offset) {
  const char c = def::text(definition, offset)[0];
  return c != ' ' && c != 0;
}

}  // namespace

bool splitExitName(const char* field, std::string& library, std::string& function) {
  if (field[0] == ' ' || field[0] == 0) return false;
  std::string name(field, strnlen(field, def::kExitNameWidth));
  const size_t open = name.find('(');
  if (open == std::string::npos) {
    library = name.substr(0, name.find(' '));
    function.clear();
    return true;
  }
  library = name.substr(0, open);
  const size_t close = name.find(')', open + 1);
  function = name.substr(open + 1, close == std::string::npos ? std::string::npos
                                                               : close - open - 1);
  while (!function.empty() && function.back() == ' ') function.pop_back();
  while (!library.empty() && library.back() == ' ') library.pop_back();
  return true;
}

}  // namespace xk

using namespace xk;

XCS_BEGIN_C

xecReturnCode rriParseExits(RWRK* context, uint8_t* definition) {
  FunctionTrace trace(xk::fn::rriParseExits);
  RSES* session = context->session;
  if (session->exitStorage != nullptr) return trace.exit(0);

  uint32_t listsLength;
  std::memcpy(&listsLength, definition + def::kExitListsLength, sizeof listsLength);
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

  const uint32_t total = count[0] + count[1] + count[2];
  char* storage = nullptr;
  if (total > 0) {
    const uint32_t bytes = total * uint32_t(def::kExitNameWidth + def::kExitDataWidth);
    void* area = nullptr;
    xecReturnCode rc = xcsGetMem(xk::fn::rriParseExits, bytes, 0, &area);
    if (rc != 0) {
      rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
      return trace.exit(rc);
    }
    storage = static_cast<char*>(area);
    std::memset(storage, ' ', bytes);
  }

  // Second pass: pair the n-th name with the n-th data item; an empty name drops its data.
  char* cursor = storage;
  for (int k = 0; k < kKinds; ++k) {
    session->exitCount[k] = uint16_t(count[k]);
    session->exitNames[k] = nullptr;
    session->exitData[k] = nullptr;
    if (count[k] == 0) continue;
    char* names = cursor;
    char* data = cursor + count[k] * def::kExitNameWidth;
    cursor = data + count[k] * def::kExitDataWidth;
    session->exitNames[k] = names;
    session->exitData[k] = data;
    ListReader nameItems(nameList[k], end), dataItems(dataList[k], end);
    Item name, value;
    uint32_t n = 0;
    while (nameItems.next(name)) {
      const bool hasData = dataItems.next(value);
      if (blankOrEmpty(name)) continue;
      std::memcpy(names + n * def::kExitNameWidth, name.text,
                  std::min(name.length, def::kExitNameWidth));
      if (hasData) {
        std::memcpy(data + n * def::kExitDataWidth, value.text,
                    std::min(value.length, def::kExitDataWidth));
      }
      ++n;
    }
  }
  session->exitStorage = storage;

  for (int k = 0; k < kKinds; ++k) {
    std::memset(definition + kSingleName[k], ' ', def::kExitNameWidth);
    std::memset(definition + kSingleData[k], ' ', def::kExitDataWidth);
  }
  session->securityExitPresent = namesExit(definition, def::kSecurityExitName) ? 1 : 0;
  return trace.exit(0);
}

// Exits are loaded from the exit path by the exit machinery of the channel agent; a session
// whose definition names none only switches the queue-manager connection.
xecReturnCode rriInitExits(RWRK* context, uint8_t* definition) {
  FunctionTrace trace(xk::fn::rriInitExits);
  RSES* session = context->session;
  switchConnection(context, 0);
  xecReturnCode rc = 0;
  const uint16_t chained = session->exitCount[0] + session->exitCount[1] + session->exitCount[2];
  if (chained > 0 || session->securityExitPresent) {
    const char* name = chained > 0 ? nullptr : def::text(definition, def::kSecurityExitName);
    for (int k = 0; k < kKinds && name == nullptr; ++k) {
      if (session->exitCount[k] > 0) name = session->exitNames[k];
    }
    rc = rrcE_USER_EXIT_INVALID;
    rrxError(&context->errorBlock, rc, 0, 0, int32_t(def::kChannelNameWidth),
             def::text(definition, def::kChannelName), int32_t(def::kExitNameWidth), name, 0,
             nullptr);
  }
  switchConnection(context, 1);
  return trace.exit(rc);
}

xecReturnCode rriTermExits(RWRK* context) {
  FunctionTrace trace(xk::fn::rriTermExits);
  if (context->session == nullptr || context->session->statusEntry == nullptr) {
    return trace.exit(0);
  }
  switchConnection(context, 0);
  switchConnection(context, 1);
  return trace.exit(0);
}

XCS_END_C
