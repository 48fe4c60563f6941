// The exported calls that convert between a bag and a caller's buffer, and the blank padding
// of strings.
#include <cstring>
#include <initializer_list>

#include "bag.h"
#include "call_frame.h"
#include "padding.h"
#include "pcf_conversion.h"
#include "xkbag.h"
#include "xkrc.h"

using namespace xk::bag;

// Checks the caller's arguments and hands the work to the zai routines for conversion, padding and
// trimming. Each call first builds a CallFrame, which zeroes the codes, then an ApiDump that
// records the inputs. An else-if chain follows in which the first failed check sets the reason and
// the work sits in the last branch, so nothing is converted after a failure. The closing dump
// reads the codes to decide which outputs hold data worth showing.
extern "C" void xkBufferToBag(XKHBAG optionsBag, int32_t bufferLength, const void* buffer,
                              XKHBAG dataBag, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkBufferToBag, xk::fn::zaiXKBufferToBag, "xkBufferToBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("OptionsBag:", optionsBag);
  d.value("Bufferlength:", bufferLength);
  d.buffer("Buffer:", buffer, bufferLength);
  d.value("DataBag:", dataBag);
  // An empty list still prints the output lines for the completion code and the reason.
  d.outputs({});
  // Assigned inside the chain below, so the handle is looked up only after the buffer checks; a
  // call with both a bad buffer and a bad handle reports the buffer.
  ZABG* bag = nullptr;
  if (optionsBag != kNoBag)
    f.fail(XKRC_OPTIONS_ERROR);
  else if (bufferLength < 0)
    f.fail(XKRC_BUFFER_LENGTH_ERROR);
  else if (bufferLength > 0 && !readable(buffer, uint32_t(bufferLength)))
    f.fail(XKRC_BUFFER_ERROR);
  else if ((bag = bagOf(dataBag)) == nullptr)
    f.fail(XKRC_HBAG_ERROR);
  else if (bag->systemBag)
    f.fail(XKRC_SYSTEM_BAG_NOT_ALTERABLE);
  else
    zaiPCFMsgToBag(bufferLength, static_cast<const uint8_t*>(buffer), bag, cc, rc);
  d.exit({"OptionsBag", "BufferLength", "Buffer", "DataBag"});
  d.codes(cc, rc);
}

extern "C" void xkBagToBuffer(XKHBAG optionsBag, XKHBAG dataBag, int32_t bufferLength,
                              void* buffer, int32_t* dataLength, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkBagToBuffer, xk::fn::zaiXKBagToBuffer, "xkBagToBuffer", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("OptionsBag:", optionsBag);
  d.value("DataBag:", dataBag);
  d.value("Bufferlength:", bufferLength);
  d.outputs({"Buffer", "DataLength"});
  ZABG* bag = nullptr;
  // The conversion fills in type and format, but this call does not pass them on to its caller.
  int32_t command = 0, type = 0;
  char format[8];
  if (optionsBag != kNoBag) {
    f.fail(XKRC_OPTIONS_ERROR);
  } else if (bufferLength > 0 && !writable(buffer, uint32_t(bufferLength))) {
    f.fail(XKRC_BUFFER_ERROR);
  } else if (!writable(dataLength, sizeof *dataLength)) {
    f.fail(XKRC_DATA_LENGTH_ERROR);
  } else if ((bag = bagOf(dataBag)) == nullptr) {
    f.fail(XKRC_HBAG_ERROR);
  } else {
    // The command is taken from the bag itself. If the inquiry fails, its codes go to the caller
    // as they are and no conversion is tried.
    zaiInquireInteger(bag, kSelCommand, kOnlyItem, &command, cc, rc);
    if (*cc == XKCC_OK)
      zaiBagToPCFMsg(bag, command, bufferLength, static_cast<uint8_t*>(buffer), dataLength,
                     &type, format, cc, rc);
  }
  d.exit({"OptionsBag", "DataBag", "BufferLength"});
  // An OK code can only come from the last branch, past the check of dataLength, so the pointer is
  // read only when it is usable. Length 0 makes the dump print NULL.
  d.buffer("Buffer:", buffer, *cc == XKCC_OK ? *dataLength : 0);
  // Tested again because the call may have failed on this very pointer.
  if (writable(dataLength, sizeof *dataLength))
    d.value("Datalength:", *dataLength);
  else
    d.line("Datalength: NULL");
  d.codes(cc, rc);
}

extern "C" void xkPad(const char* string, int32_t bufferLength, char* buffer, int32_t* cc,
                      int32_t* rc) {
  CallFrame f(xk::fn::xkPad, xk::fn::zaiXKPad, "xkPad", cc, rc);
  ApiDump d(f);
  d.entry();
  // Only the first byte is probed, and the scan for the dump stops after 1048576 bytes.
  if (string == nullptr || !readable(string, 1))
    d.line("String: NULL");
  else
    d.buffer("String:", string, int32_t(strnlen(string, 1 << 20)));
  d.value("Bufferlength:", bufferLength);
  d.outputs({"Buffer"});
  // A zero length needs no usable buffer, and a null string is accepted and counts as length 0.
  if (bufferLength < 0) {
    f.fail(XKRC_BUFFER_LENGTH_ERROR);
  } else if (bufferLength > 0 && !writable(buffer, uint32_t(bufferLength))) {
    f.fail(XKRC_BUFFER_ERROR);
  } else if (string != nullptr && !readable(string, 1)) {
    f.fail(XKRC_STRING_ERROR);
  } else {
    // Only the first bufferLength + 1 bytes decide whether the string is longer.
    const size_t length = string == nullptr ? 0 : strnlen(string, size_t(bufferLength) + 1);
    zaiPadString(string, buffer, bufferLength);
    // With bufferLength 4, "ABCDE" measures 5 and gives the warning, while "ABCD" measures 4 and
    // leaves the codes at zero.
    if (length > size_t(bufferLength)) {
      *cc = XKCC_WARNING;
      *rc = XKRC_STRING_TRUNCATED;
    }
  }
  d.exit({"String", "BufferLength"});
  // A truncated result is still dumped, since only a failed call leaves the buffer unfilled.
  d.buffer("Buffer:", buffer, *cc == XKCC_FAILED ? 0 : bufferLength);
  d.codes(cc, rc);
}

extern "C" void xkTrim(int32_t bufferLength, const char* buffer, char* string, int32_t* cc,
                       int32_t* rc) {
  CallFrame f(xk::fn::xkTrim, xk::fn::zaiXKTrim, "xkTrim", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Bufferlength:", bufferLength);
  d.buffer("Buffer:", buffer, bufferLength);
  d.outputs({"String"});
  if (bufferLength < 0)
    f.fail(XKRC_BUFFER_LENGTH_ERROR);
  else if (bufferLength > 0 && !readable(buffer, uint32_t(bufferLength)))
    f.fail(XKRC_BUFFER_ERROR);
  else if (!writable(string, uint32_t(bufferLength) + 1))
    f.fail(XKRC_STRING_ERROR);
  else
    zaiTrimBuffer(buffer, bufferLength, string);
  d.exit({"BufferLength", "Buffer"});
  // The string is measured only after success, because on failure it was never written and may not
  // even be addressable.
  if (*cc == XKCC_OK)
    d.buffer("String:", string, int32_t(std::strlen(string)));
  else
    d.line("String: NULL");
  d.codes(cc, rc);
}
