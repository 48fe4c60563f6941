// Reading a command-format message into a bag.
#include <cstring>

#include "bag_trace.h"
#include "pcf_conversion.h"
#include "pcf_reader.h"
#include "trace.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

// Refills a bag from a message: zaiPCFMsgToBag clears the bag, sets the header's fields as items
// and then adds the parameters one structure at a time. The Reader checks each structure's bounds,
// so addParameter walks the values without length checks of its own. Once the bag is cleared, the
// first step that leaves cc other than XKCC_OK ends the work.
XkFunction readerOf(int32_t type) {
  switch (type) {
    case XKCFT_INTEGER: return fn::zaiReadPCFIntParm;
    case XKCFT_STRING: return fn::zaiReadPCFStringParm;
    case XKCFT_INTEGER_LIST: return fn::zaiReadPCFIntListParm;
    case XKCFT_STRING_LIST: return fn::zaiReadPCFStringListParm;
    default: return fn::zaiPCFMsgToBag;
  }
}

// Shows the first bytes of a structure that could not be read, no further than the message.
void traceRefused(const pcf::Reader& reader, int32_t type) {
  // An unknown type has a reported length of 0, and then up to 8 bytes are shown.
  size_t shown = pcf::reportedLength(type);
  shown = reader.available(shown == 0 ? 8 : shown);
  xtr_data(readerOf(type), reader.structure(), uint16_t(shown));
}

// Copies the bytes out, because a position in the message need not be aligned for an int32_t.
int32_t integerAt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void addParameter(ZABG* bag, const pcf::Parameter& p, int32_t* cc, int32_t* rc) {
  const bool strings = p.type == XKCFT_STRING || p.type == XKCFT_STRING_LIST;
  if (p.parameter < 0) {
    *cc = XKCC_FAILED;
    *rc = XKRC_SELECTOR_OUT_OF_RANGE;
    return;
  }
  // Checked once before the loop, so that the selector of a list without values is checked too.
  zaiCheckSelector(bag, p.parameter, strings ? kStringItem : kIntegerItem, cc, rc);
  for (int32_t i = 0; i < p.count && *cc == XKCC_OK; ++i) {
    if (strings) {
      // The strings lie end to end without terminators: with a stringLength of 10, string 2 starts
      // at byte 20.
      const char* s = reinterpret_cast<const char*>(p.values) + size_t(i) * p.stringLength;
      zaiAddString(bag, p.parameter, p.stringLength, s, p.ccsid, cc, rc);
    } else {
      zaiAddInteger(bag, p.parameter, integerAt(p.values + 4 * size_t(i)), cc, rc);
    }
  }
}

void setHeaderItems(ZABG* bag, const XKCFH& h, int32_t* cc, int32_t* rc) {
  const int32_t items[][2] = {{kSelCommandType, h.Type},     {kSelCommand, h.Command},
                              {kSelMsgSeqNumber, h.MsgSeqNumber}, {kSelControl, h.Control},
                              {kSelCompCode, h.CompCode},    {kSelReason, h.Reason}};
  for (const auto& [selector, value] : items) {
    zaiSetInteger(bag, selector, 0, value, cc, rc);
    if (*cc != XKCC_OK) return;
  }
}

}  // namespace

void zaiPCFMsgToBag(int32_t length, const uint8_t* message, ZABG* bag, int32_t* cc,
                    int32_t* rc) {
  FunctionTrace trace(fn::zaiPCFMsgToBag);
  *cc = XKCC_OK;
  *rc = XKRC_NONE;
  int32_t ccsid = 0;
  // Read before the bag is cleared, so that the same value can be set again afterwards.
  zaiInquireInteger(bag, kSelCodedCharSetId, 0, &ccsid, cc, rc);
  zaiClearBag(bag, cc, rc);
  if (*cc == XKCC_OK && ccsid != 0) zaiSetInteger(bag, kSelCodedCharSetId, 0, ccsid, cc, rc);
  if (*cc != XKCC_OK) return;
  pcf::Reader reader(message, length > 0 ? size_t(length) : 0);
  XKCFH header;
  {
    FunctionTrace headerTrace(fn::zaiReadPCFHeader);
    if (!reader.header(header)) {
      *cc = XKCC_FAILED;
      *rc = XKRC_BAG_CONVERSION_ERROR;
      return;
    }
  }
  setHeaderItems(bag, header, cc, rc);
  // The header's count, not the message's length, ends the loop; bytes after the last counted
  // structure are not read.
  for (int32_t n = 0; n < header.ParameterCount && *cc == XKCC_OK; ++n) {
    pcf::Parameter p;
    if (!reader.next(p)) {
      // The type is read only when 4 bytes are left; otherwise 0 stands in and the trace goes
      // under zaiPCFMsgToBag.
      traceRefused(reader, reader.available(4) == 4 ? integerAt(reader.structure()) : 0);
      *cc = XKCC_FAILED;
      *rc = XKRC_BAG_CONVERSION_ERROR;
      return;
    }
    FunctionTrace parameterTrace(readerOf(p.type));
    addParameter(bag, p, cc, rc);
    if (*cc != XKCC_OK) traceRefused(reader, p.type);
  }
  if (*cc == XKCC_OK) zaiTraceBagContents(bag);
}

}  // namespace xk::bag
