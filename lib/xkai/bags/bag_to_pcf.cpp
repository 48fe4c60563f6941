// Writing a bag as a command-format message: the parameters a command requires first, then
// the items in bag order, repeated selectors gathered into lists in a list-form bag.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "bag_trace.h"
#include "pcf_conversion.h"
#include "pcf_writer.h"
#include "pvdr.h"
#include "storage.h"
#include "trace.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

constexpr int32_t kInquirySelector = 1074;
// Bags of up to this many items keep their flags inside the control area, which saves an
// allocation.
constexpr int32_t kFlagsInline = 40;
constexpr int32_t kFirstBufferLength = 4096;

// One parameter a command needs: its selector, the item type it must have, and whether its absence
// fails the conversion.
struct Required {
  int32_t selector;
  int32_t type;
  bool mandatory;
};

// The commands of a row share one parameter list, which is written in the order given. Each
// command stands in a single row, and writeRequired stops at the first match, so a second row for
// the same command would be ignored.
struct RequiredRow {
  std::initializer_list<int32_t> commands;
  std::initializer_list<Required> parameters;
};

constexpr Required S(int32_t selector) { return {selector, kStringItem, true}; }
constexpr Required I(int32_t selector) { return {selector, kIntegerItem, true}; }
constexpr Required optionalI(int32_t selector) { return {selector, kIntegerItem, false}; }

// Commands 71 and 72 take 2029 or, without it, 2030: see writeRequired.
const RequiredRow kRequired[] = {
    {{3, 5, 6, 7, 19}, {S(2012)}},
    {{4}, {S(3003), S(3004)}},
    {{8, 11}, {S(2016), I(20)}},
    {{9, 12, 17, 18}, {S(2016)}},
    {{10}, {S(3001), S(3002), I(20)}},
    {{13}, {S(2016), optionalI(20)}},
    {{20, 24, 26, 27, 28, 29, 42}, {S(3501)}},
    {{21, 23}, {S(3501), I(1511)}},
    {{22}, {S(3007), S(3008), I(1511)}},
    {{25}, {S(3501), optionalI(1511)}},
    {{30}, {S(2008)}},
    {{32, 34, 35, 36}, {S(2010)}},
    {{33}, {S(3005), S(3006)}},
    {{38}, {I(1017), S(3014)}},
    {{39}, {S(3501), I(1516)}},
    {{70}, {S(2031)}},
    {{73}, {S(2029)}},
    {{74}, {S(2029), S(2015), I(1086)}},
};

// These selectors are written as integer lists even when the bag holds a single item. They are
// exactly the values mapInquiry can produce, so a new mapping there needs its selector here too.
bool isAttributeList(int32_t selector) {
  switch (selector) {
    case 1001: case 1002: case 1003: case 1004: case 1015: case 1093: case 1524: return true;
    default: return false;
  }
}

// The control area of one conversion.
struct ZPBC {
  // The bag is only read during a conversion; progress is kept in the writer and the flags.
  ZABG* bag;
  int32_t command;
  int32_t headerType;
  pcf::Writer writer;
  uint8_t* written;  // one flag per item position, or null when the bag needs none
  uint8_t inlineFlags[kFlagsInline];
  int32_t* cc;
  int32_t* rc;

  // A warning does not count as failure, so the steps go on after one.
  bool failed() const { return *cc == XKCC_FAILED; }
  void fail(int32_t reason) {
    *cc = XKCC_FAILED;
    *rc = reason;
  }
  // Without flags every item reads as unwritten and markWritten does nothing. That suits a bag
  // with neither reorder nor list form, where writeItems visits each position once, in order.
  bool isWritten(int32_t p) const { return written != nullptr && written[p]; }
  void markWritten(int32_t p) {
    if (written != nullptr) written[p] = 1;
  }
};

// Reports an item whose type the writer does not know. The dump takes the first 24 bytes of the
// record, which with 8-byte pointers runs from the eyecatcher through the data pointer and leaves
// out the string's own bytes.
void reportUnknownItem(const ZAPR* item, XkFunction function) {
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(item->type), 0, nullptr, nullptr, nullptr};
  xcsDumpList* dump = nullptr;
  xcsBuildDumpPtr(&dump, xcsDUMP_NEW, "Invalid zaiPROPERTY", item, 24);
  xcsPVDR(function, 0, 0x20006122, inserts, dump, 0);
}

// Turns the inquiry selector into the attribute list of the command: command 13 gives 1002,
// command 25 gives 1015. For other commands it fails and leaves *selector unchanged, so the caller
// must test failed() before using it.
void mapInquiry(ZPBC& a, int32_t* selector) {
  FunctionTrace trace(fn::zaiMapInquiryFromCommand);
  switch (a.command) {
    case 2: *selector = 1001; return;
    case 7: *selector = 1003; return;
    case 13: *selector = 1002; return;
    case 25: *selector = 1015; return;
    case 36: *selector = 1004; return;
    case 42: *selector = 1524; return;
    case 70: *selector = 1093; return;
    default: a.fail(XKRC_INQUIRY_COMMAND_ERROR);
  }
}

// Builds the header from the bag's system items. The command is the exception: it comes from the
// caller's argument, not from the bag.
void writeHeader(ZPBC& a) {
  FunctionTrace trace(fn::zaiWritePCFHeader);
  XKCFH h{0, XKCFH_STRUC_LENGTH, XKCFH_VERSION_1, a.command, 0, 0, 0, 0, 0};
  const std::pair<int32_t, int32_t*> fields[] = {
      {kSelCommandType, &h.Type}, {kSelMsgSeqNumber, &h.MsgSeqNumber}, {kSelControl, &h.Control},
      {kSelCompCode, &h.CompCode}, {kSelReason, &h.Reason}};
  // Each inquiry stores straight into its header field. The first failure returns before the
  // header is written, with the inquiry's codes left in place.
  for (const auto& [selector, field] : fields) {
    zaiInquireInteger(a.bag, selector, 0, field, a.cc, a.rc);
    if (a.failed()) return;
  }
  // Kept because it later decides whether required parameters are written and which message type
  // and format are returned.
  a.headerType = h.Type;
  a.writer.header(h);
}

// Writes one item as a parameter of its own. It does not mark the item; callers that may meet the
// same position again have to do so.
void writeSingle(ZPBC& a, const ZAPR* item) {
  FunctionTrace trace(fn::zaiWriteSinglePCFParm);
  if (item->type == kIntegerItem) {
    a.writer.integer(item->selector, item->value);
  } else if (item->type == kStringItem) {
    a.writer.string(item->selector, item->ccsid, item->data, size_t(item->length));
  } else {
    reportUnknownItem(item, fn::zaiWriteSinglePCFParm);
    a.fail(XKRC_SELECTOR_WRONG_TYPE);
  }
}

// The longest later unwritten string of the selector and character set, or -1 for none.
int32_t findLargestString(ZPBC& a, int32_t p, const ZAPR* first) {
  FunctionTrace trace(fn::zaiFindLargestString);
  int32_t largest = -1;
  for (int32_t q = p + 1; q < itemCount(a.bag); ++q) {
    const ZAPR* item = itemAt(a.bag, q);
    const bool match = item->selector == first->selector && item->type == kStringItem &&
                       item->ccsid == first->ccsid;
    // With reorder the search skips over other items to the end of the bag; without it, only the
    // unbroken run after p counts, just as in writeList. The two must agree, or the length found
    // would not suit the list.
    if (!match) {
      if (a.bag->reorder) continue;
      break;
    }
    // Starting from -1 tells a matching empty string, which gives 0, from no match at all.
    if (!a.isWritten(q) && item->length > largest) largest = item->length;
  }
  return largest;
}

// The list's selector for an item: inquiry items become the command's attribute list.
int32_t listSelectorOf(ZPBC& a, const ZAPR* item) {
  int32_t selector = item->selector;
  if (selector == kInquirySelector) mapInquiry(a, &selector);
  return selector;
}

// Gathers item p and the later items that match it into one list parameter. All strings of a list
// share stringLength, so the caller passes the longest one; integer lists pass 0.
void writeList(ZPBC& a, int32_t p, int32_t selector, int32_t stringLength) {
  const ZAPR* first = itemAt(a.bag, p);
  {
    FunctionTrace trace(fn::zaiWritePCFListHeader);
    if (first->type == kIntegerItem)
      a.writer.beginIntegerList(selector);
    else
      a.writer.beginStringList(selector, first->ccsid, stringLength);
  }
  // The scan starts at p itself, so the first item is written and marked by the same path as the
  // rest.
  for (int32_t q = p; q < itemCount(a.bag) && !a.failed(); ++q) {
    const ZAPR* item = itemAt(a.bag, q);
    if (item->selector == kInquirySelector && item->type != kIntegerItem) {
      a.fail(XKRC_SELECTOR_WRONG_TYPE);
      return;
    }
    const bool sameSelector =
        (item->selector == kInquirySelector ? selector : item->selector) == selector;
    // A string list carries one character set, so a string with another one is left for a separate
    // parameter.
    const bool belongs = sameSelector && item->type == first->type &&
                         (item->type == kIntegerItem || item->ccsid == first->ccsid);
    // Without reorder the list ends at the first item that does not belong, which keeps bag order;
    // matching items further on start a new parameter when writeItems reaches them.
    if (!belongs) {
      if (a.bag->reorder) continue;
      break;
    }
    if (a.isWritten(q)) continue;
    FunctionTrace trace(fn::zaiWritePCFListValue);
    if (item->type == kIntegerItem)
      a.writer.listInteger(item->value);
    else
      a.writer.listString(item->data, size_t(item->length));
    // The mark is what stops writeItems from writing the item again when it comes to this
    // position.
    a.markWritten(q);
  }
  a.writer.endList();
}

void writeSingleOrList(ZPBC& a, int32_t p) {
  FunctionTrace trace(fn::zaiWriteSingleOrListPCFParm);
  const ZAPR* item = itemAt(a.bag, p);
  // Attribute lists and inquiry items are lists by nature, so they skip the count below and go out
  // as a list even with one entry.
  if (isAttributeList(item->selector) || item->selector == kInquirySelector) {
    const int32_t selector = listSelectorOf(a, item);
    // Checked before the list is opened, because writeList would take any other type for a string.
    if (item->type != kIntegerItem) a.fail(XKRC_SELECTOR_WRONG_TYPE);
    if (!a.failed()) writeList(a, p, selector, 0);
    return;
  }
  // Counting starts at p, so the last of several equal selectors goes out as a single parameter if
  // no earlier list took it.
  if (zaiCountItems(a.bag, p, item->selector) == 1) {
    writeSingle(a, item);
    a.markWritten(p);
    return;
  }
  if (item->type == kStringItem) {
    // A repeated selector is not enough for a string list: the others may be written already, have
    // another character set or, without reorder, lie beyond a different item. With no partner
    // left, the string goes out alone.
    const int32_t largest = findLargestString(a, p, item);
    if (largest < 0) {
      writeSingle(a, item);
      a.markWritten(p);
    } else {
      // The search leaves out item p, so its own length is compared here: 5 with a largest of 9
      // gives 9, while 12 gives 12.
      writeList(a, p, item->selector, largest > item->length ? largest : item->length);
    }
    return;
  }
  // Without reorder only a direct neighbour can join the list, so a selector repeated further on
  // is written singly here.
  const bool nextSame = p + 1 < itemCount(a.bag) && itemAt(a.bag, p + 1)->selector == item->selector;
  if (a.bag->reorder || nextSame) {
    writeList(a, p, item->selector, 0);
  } else {
    writeSingle(a, item);
    a.markWritten(p);
  }
}

// Writes the parameter of a required selector; false when it is absent (the caller decides).
bool writeRequiredParm(ZPBC& a, const Required& r) {
  FunctionTrace trace(r.mandatory ? fn::zaiWriteMandatoryParm : fn::zaiWriteOptionalParm);
  int32_t position;
  const ZAPR* item = zaiFindSelector(a.bag, 0, r.selector, kOnlyItem, &position, a.cc, a.rc);
  if (item == nullptr) {
    // True means "not absent", not "written". Any other lookup failure keeps its codes and also
    // returns true, so callers have to test failed().
    if (*a.rc != XKRC_SELECTOR_NOT_PRESENT) return true;
    *a.cc = XKCC_OK;
    *a.rc = XKRC_NONE;
    // The lookup's own reason was cleared first, so an absent optional parameter leaves no trace
    // and a mandatory one gets the reason for a missing parameter.
    if (r.mandatory) a.fail(XKRC_PARAMETER_MISSING);
    return false;
  }
  if (item->type != r.type) {
    a.fail(XKRC_SELECTOR_WRONG_TYPE);
    return true;
  }
  writeSingle(a, item);
  // Without the mark writeItems would write the parameter a second time at its place in the bag.
  a.markWritten(position);
  return true;
}

void writeRequired(ZPBC& a) {
  FunctionTrace trace(fn::zaiWriteRequiredParmsForCmd);
  // 2029 is tried as optional and 2030 as mandatory, so the conversion fails for absence only when
  // both are missing. The failed() test keeps an error on 2029 from being hidden by a try at 2030.
  if (a.command == 71 || a.command == 72) {
    if (!writeRequiredParm(a, {2029, kStringItem, false}) && !a.failed())
      writeRequiredParm(a, S(2030));
    return;
  }
  for (const RequiredRow& row : kRequired) {
    if (std::find(row.commands.begin(), row.commands.end(), a.command) == row.commands.end())
      continue;
    for (const Required& r : row.parameters) {
      writeRequiredParm(a, r);
      if (a.failed()) return;
    }
    return;
  }
}

// Writes what the required step left over, in bag order. A nested bag fails the conversion before
// its selector is looked at, and system items are skipped, as their negative selectors are no
// parameters.
void writeItems(ZPBC& a) {
  for (int32_t p = 0; p < itemCount(a.bag) && !a.failed(); ++p) {
    const ZAPR* item = itemAt(a.bag, p);
    if (item->type == kBagItem) {
      a.fail(XKRC_NESTED_BAG_NOT_SUPPORTED);
      return;
    }
    if (item->selector < 0 || a.isWritten(p)) continue;
    if (a.bag->listForm)
      writeSingleOrList(a, p);
    else
      writeSingle(a, item);
  }
}

// Copies exactly 8 characters, padded with blanks and without a NUL, so format must have room for
// 8. The type numbers of command and response headers serve unchanged as message types.
void messageTypeAndFormat(int32_t headerType, int32_t* messageType, char* format) {
  const char* name = "XKPCF   ";
  *messageType = 8;  // datagram
  if (headerType == XKCFT_COMMAND || headerType == XKCFT_RESPONSE) {
    *messageType = headerType;  // request or reply
    name = "XKADMIN ";
  } else if (headerType == XKCFT_EVENT) {
    name = "XKEVENT ";
  }
  std::memcpy(format, name, 8);
}

}  // namespace

void zaiBagToPCFMsg(ZABG* bag, int32_t command, int32_t bufferLength, uint8_t* buffer,
                    int32_t* dataLength, int32_t* messageType, char* format, int32_t* cc,
                    int32_t* rc) {
  FunctionTrace trace(fn::zaiBagToPCFMsg);
  *cc = XKCC_OK;
  *rc = XKRC_NONE;
  zaiTraceBagContents(bag);
  ZPBC a{bag, command, 0, pcf::Writer(buffer, bufferLength > 0 ? size_t(bufferLength) : 0),
         nullptr, {}, cc, rc};
  // Flags are needed only where an item can be written ahead of its turn, by the required step or
  // by a list.
  if (bag->reorder || bag->listForm) {
    if (itemCount(bag) <= kFlagsInline) {
      a.written = a.inlineFlags;
    } else if (xcsGetMem(fn::zaiBagToPCFMsg, uint32_t(itemCount(bag)), 0,
                         reinterpret_cast<void**>(&a.written)) != 0) {
      a.fail(XKRC_STORAGE_NOT_AVAILABLE);
      return;
    }
    std::memset(a.written, 0, size_t(itemCount(bag)));
  }
  writeHeader(a);
  // The header has to come first, since writeHeader sets the type tested here. Only a reorder bag
  // has its required parameters moved to the front.
  if (!a.failed() && bag->reorder && a.headerType == XKCFT_COMMAND) writeRequired(a);
  if (!a.failed()) writeItems(a);
  // Freed before the failure test, so an allocated flag array is released on both outcomes.
  if (a.written != nullptr && a.written != a.inlineFlags)
    xcsFreeMem(component::kApplicationInterface, a.written);
  if (a.failed()) return;
  // Reported before the length test, so a caller whose buffer is too short learns the size to
  // provide. The sum is held in 64 bits and capped at INT32_MAX for the result.
  const uint64_t needed = a.writer.needed();
  *dataLength = needed > INT32_MAX ? INT32_MAX : int32_t(needed);
  // A message too long for any buffer is refused as too long for this one.
  if (!a.writer.ok() || needed > uint64_t(bufferLength < 0 ? 0 : bufferLength)) {
    a.fail(XKRC_BUFFER_LENGTH_ERROR);
    return;
  }
  messageTypeAndFormat(a.headerType, messageType, format);
}

// Converts into a buffer obtained here, which on success belongs to the caller and is released
// with zaiFreeXKAIBuffer. On failure *buffer is null.
void zaiBagToPCFMsgInXKAIBuffer(ZABG* bag, int32_t command, uint8_t** buffer,
                                int32_t* dataLength, int32_t* messageType, char* format,
                                int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiBagToPCFInXKAIBuffer);
  *buffer = nullptr;
  int32_t length = kFirstBufferLength;
  // Two tries are enough, since the first reports the size: a message of 10000 bytes fails with
  // 4096, and the second try gets exactly 10000.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (xcsGetMem(fn::zaiBagToPCFInXKAIBuffer, uint32_t(length), 0,
                  reinterpret_cast<void**>(buffer)) != 0) {
      *buffer = nullptr;
      *cc = XKCC_FAILED;
      *rc = XKRC_STORAGE_NOT_AVAILABLE;
      return;
    }
    zaiBagToPCFMsg(bag, command, length, *buffer, dataLength, messageType, format, cc, rc);
    // Only a short buffer is worth a retry; success and every other failure leave the loop with
    // the buffer still held.
    if (*rc != XKRC_BUFFER_LENGTH_ERROR) break;
    zaiFreeXKAIBuffer(buffer);
    // A second try only when the needed length is more than the buffer just tried.
    if (*dataLength <= length || *dataLength == INT32_MAX) return;
    length = *dataLength;
  }
  // If the second try was also too short, the buffer is already freed and null, and this call does
  // nothing.
  if (*cc == XKCC_FAILED) zaiFreeXKAIBuffer(buffer);
}

// Clears the caller's pointer after freeing, so a repeated call on the same variable has no
// effect.
void zaiFreeXKAIBuffer(uint8_t** buffer) {
  FunctionTrace trace(fn::zaiFreeXKAIBuffer);
  if (*buffer != nullptr) xcsFreeMem(component::kApplicationInterface, *buffer);
  *buffer = nullptr;
}

}  // namespace xk::bag
