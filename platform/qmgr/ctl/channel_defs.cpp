// xkqm channel: define, alter and delete channel definitions in the queue manager's directory.
#include "channel_defs.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_layout.h"
#include "channel_def_record.h"
#include "definition_fields.h"
#include "names.h"
#include "startup.h"

namespace xkqm {
namespace {

using xk::wire::ChannelDefinition;

// Describes one settable member by name, place and width, so that apply can write into the raw
// record without code for each member.
struct Field {
  const char* name;
  size_t offset;
  size_t width;  // 0: a 32-bit integer
};

// The setting's name is the member's own name turned into text, so a setting must be spelled
// exactly like the member, case included.
#define XKQM_INT(f) {#f, offsetof(ChannelDefinition, f), 0}
#define XKQM_TEXT(f) {#f, offsetof(ChannelDefinition, f), sizeof ChannelDefinition::f}
const Field kFields[] = {
    XKQM_INT(ChannelType),        XKQM_INT(TransportType),       XKQM_TEXT(Description),
    XKQM_TEXT(QueueManagerName),  XKQM_TEXT(TransmissionQueueName),
    XKQM_TEXT(ConnectionName),    XKQM_INT(BatchSize),           XKQM_INT(DiscInterval),
    XKQM_INT(ShortRetryCount),    XKQM_INT(ShortRetryInterval),  XKQM_INT(LongRetryCount),
    XKQM_INT(LongRetryInterval),  XKQM_INT(SeqNumberWrap),       XKQM_INT(MaxMsgLength),
    XKQM_INT(PutAuthority),       XKQM_INT(DataConversion),      XKQM_TEXT(AgentUserId),
    XKQM_TEXT(MsgRetryExitName),  XKQM_TEXT(MsgRetryExitData),   XKQM_INT(MsgRetryCount),
    XKQM_INT(MsgRetryInterval),   XKQM_INT(HeartbeatInterval),   XKQM_INT(BatchInterval),
    XKQM_INT(NonPersistentMsgSpeed), XKQM_TEXT(SecurityExitName),  XKQM_TEXT(SecurityExitData),
    XKQM_INT(MCAType),               XKQM_INT(PendingResetSequence),
};
#undef XKQM_INT
#undef XKQM_TEXT

// The exit lists behind the fixed part, in their order: message, send and receive exit names,
// each followed by its user data. A setting gives a list of one item.
const char* const kExitLists[] = {"MsgExit", "MsgExitData",     "SendExit",
                                  "SendExitData", "ReceiveExit", "ReceiveExitData"};
constexpr size_t kListCount = sizeof kExitLists / sizeof kExitLists[0];
using ExitLists = std::vector<std::vector<std::string>>;

// Decodes the bytes behind the fixed part into one vector per exit list. Each item and each list
// has its own end mark; lists missing at the end come out empty, and a last item without its mark
// is dropped.
ExitLists readExitLists(const uint8_t* record) {
  ExitLists lists(kListCount);
  uint32_t length = 0;
  std::memcpy(&length, record + offsetof(ChannelDefinition, ExitListsLength), sizeof length);
  const uint8_t* p = record + xk::kChannelDefFixedLength;
  // The stored length is capped so that a wrong value in the record cannot lead the walk beyond
  // the largest list area.
  const uint8_t* end = p + std::min(length, xk::kMaxExitListsLength);
  for (auto& list : lists) {
    std::string item;
    for (; p < end && *p != xk::kExitListEnd; ++p) {
      if (*p != xk::kExitListItemEnd) {
        item += char(*p);
        continue;
      }
      list.push_back(item);
      item.clear();
    }
    // Steps over the list's end mark, so that the next list begins at its own first item.
    if (p < end) ++p;
  }
  return lists;
}

// False when the lists would not fit behind the fixed part.
bool writeExitLists(uint8_t* record, const ExitLists& lists) {
  // Counts one end mark per list and one per item: a single 8-character exit name with the other
  // five lists empty needs 6 + 9 = 15 bytes.
  size_t needed = kListCount;
  for (const auto& list : lists)
    for (const std::string& item : list) needed += item.size() + 1;
  // Checked before anything is stored, so a refusal leaves the record untouched.
  if (needed > xk::kMaxExitListsLength) return false;
  uint8_t* p = record + xk::kChannelDefFixedLength;
  for (const auto& list : lists) {
    for (const std::string& item : list) {
      std::memcpy(p, item.data(), item.size());
      p += item.size();
      *p++ = xk::kExitListItemEnd;
    }
    *p++ = xk::kExitListEnd;
  }
  const uint32_t length = uint32_t(p - (record + xk::kChannelDefFixedLength));
  std::memcpy(record + offsetof(ChannelDefinition, ExitListsLength), &length, sizeof length);
  return true;
}

// Replaces the whole list that the name selects with the one value given. False means either an
// unknown name or a value that is too long; in both cases the lists stay as they were.
bool applyExitList(ExitLists& lists, const std::string& name, const std::string& value) {
  for (size_t k = 0; k < kListCount; ++k) {
    if (name != kExitLists[k]) continue;
    // Names stand at even places in kExitLists and their data at odd ones, so SendExitData, at
    // place 3, gets the data width.
    const size_t width = k % 2 == 0 ? xk::def::kExitNameWidth : xk::def::kExitDataWidth;
    if (value.size() > width) return false;
    lists[k] = {value};
    return true;
  }
  return false;
}

// Applies one "name=value" setting, trying the exit lists first and then the field table. A
// missing '=', an unknown name and an unfit value all end in the same error text, with record and
// lists unchanged.
bool apply(uint8_t* record, ExitLists& lists, const std::string& setting, std::string& error) {
  size_t eq = setting.find('=');
  std::string name = setting.substr(0, eq);
  // The split is at the first '=', so a value may itself contain further ones.
  std::string value = eq == std::string::npos ? "" : setting.substr(eq + 1);
  if (eq != std::string::npos && applyExitList(lists, name, value)) return true;
  for (const Field& f : kFields) {
    if (eq == std::string::npos || name != f.name) continue;
    if (f.width == 0) {
      char* end = nullptr;
      // Base 0 lets the prefix choose the notation: 16, 0x10 and 020 all give sixteen.
      long v = std::strtol(value.c_str(), &end, 0);
      // An empty value needs its own test, since strtol would read it as 0 with nothing left over.
      if (value.empty() || *end) break;
      int32_t n = int32_t(v);
      std::memcpy(record + f.offset, &n, sizeof n);
    } else {
      // padded would cut a long text silently, so the width is tested first.
      if (value.size() > f.width) break;
      padded(reinterpret_cast<char*>(record + f.offset), f.width, value);
    }
    return true;
  }
  error = "not a channel setting: " + setting;
  return false;
}

}  // namespace

// Expects the verb and the channel name as the first two words, then the settings. The changes are
// made to a copy of the record in memory and written once at the end, so a bad setting leaves the
// stored definition as it was.
bool changeChannel(const std::string& qmgr, const std::vector<std::string>& words,
                   std::string& error) {
  const std::string& verb = words[0];
  const std::string& name = words[1];
  if (name.empty() || name.size() > xk::kChannelNameLength) {
    error = "not a channel name: " + name;
    return false;
  }
  HSUBPOOL subpool;
  if (xcsInitialize(48, 0, nullptr, nullptr, &subpool) != 0) {
    error = "the common services did not start";
    return false;
  }
  // The file in the queue manager's own directory.
  setenv("XKCHLLIB", qmgrPath(qmgr).c_str(), 1);
  RWRK context{};
  std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  context.connectionHandle = -1;
  RCHN* file = nullptr;
  if (rrxOpenChannelDef(rrxOPEN_UPDATE, 0, rrxCHANNEL_DEF_FILE_NAME, &file, &context) != 0) {
    error = "the channel definition file cannot be opened";
    return false;
  }
  char key[xk::kChannelNameLength];
  padded(key, sizeof key, name);
  uint8_t record[xk::kChannelDefWorkLength] = {};
  uint16_t length = sizeof record;
  const bool exists = rrxReadChannelDef(file, key, 0, &length, record, &context) == 0;
  bool ok = true;
  // A define needs the name to be free, while other verbs need it to exist; any verb besides
  // define and delete is handled as an alteration.
  if (verb == "define" && exists) error = "channel " + name + " exists", ok = false;
  else if (verb != "define" && !exists) error = "no channel " + name, ok = false;
  if (ok && verb == "delete") {
    ok = rriDeleteChannelDef(file, key, &context) == 0;
    if (!ok) error = "channel " + name + " was not deleted";
  } else if (ok) {
    if (verb == "define") {
      xk::autoDefinitionRecord(record);
      // The name goes in after the record has been filled, so that the filling cannot overwrite
      // it.
      std::memcpy(record + offsetof(ChannelDefinition, ChannelName), key, sizeof key);
    }
    // The lists are decoded before the settings and encoded again after them, so altering one list
    // keeps the contents of the other five.
    ExitLists lists = readExitLists(record);
    // Stops at the first setting that does not apply, which keeps its error text for the caller.
    for (size_t i = 2; ok && i < words.size(); ++i) ok = apply(record, lists, words[i], error);
    if (ok && !writeExitLists(record, lists)) error = "the exit lists are too long", ok = false;
    if (ok && rrxWriteChannelDef(file, record, &context) != 0) {
      error = "channel " + name + " was not written";
      ok = false;
    }
  }
  // Once the file is open, failures clear ok instead of returning, so that control reaches this
  // close.
  rrxCloseChannelDef(file, &context);
  return ok;
}

}  // namespace xkqm
