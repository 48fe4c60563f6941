// xcsConvertString: open the conversion, convert (through a buffer when converting in place),
// then pad and judge what a cut-off result lost.
#include "code_conversion.h"

#include <cstdio>
#include <cstring>

#include "conversion_open.h"
#include "converters.h"
#include "pvdr.h"
#include "return_codes.h"
#include "storage.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

// Converts a string between two CCSIDs into the caller's buffer, with optional blank padding. The
// conversion is opened first; identical sets are just copied, and otherwise one of two converters
// fills either the output itself or, when input and output overlap, a separate buffer. Padding and
// the verdict on a cut-off result come next, while the input is still intact, and only then is the
// separate buffer copied out and freed.
constexpr uint32_t kStackBuffer = 200;

// The ranges are half-open: buffers that only touch do not overlap, nor does an empty one with
// anything.
bool overlaps(const void* a, size_t an, const void* b, size_t bn) {
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return an && bn && x < y + bn && y < x + an;
}

// Blank of an encoding: one byte, or 0x20 0x00 for UCS-2.
uint8_t blank_of(int32_t encoding) { return encoding == xxxENC_HOST ? 0x40 : 0x20; }

// No bytes at all count as blank; an odd number of UCS-2 bytes does not.
bool all_blank(const uint8_t* p, size_t n, int32_t encoding) {
  if (encoding == xxxENC_UCS2) {
    for (size_t i = 0; i + 1 < n; i += 2)
      if (p[i] != 0x20 || p[i + 1] != 0) return false;
    return n % 2 == 0;
  }
  for (size_t i = 0; i < n; ++i)
    if (p[i] != blank_of(encoding)) return false;
  return true;
}

bool holds_nul(const uint8_t* p, size_t n, int32_t encoding) {
  if (encoding == xxxENC_UCS2) {
    // Only whole pairs count: in 41 00 00 42 the two zero bytes belong to different characters.
    for (size_t i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return true;
    return false;
  }
  return std::memchr(p, 0, n) != nullptr;
}

// The conversions in format must take four longs and then an unsigned long, in that order; values
// left over are ignored.
void trace_text(const char* format, long a, long b = 0, long c = 0, long d = 0, unsigned long e = 0) {
  if (!xk::traceActive()) return;  // a call in every conversion: no formatting while nobody traces
  char text[160];
  snprintf(text, sizeof text, format, a, b, c, d, e);
  xtr_text(text);
}

}  // namespace

// outputLength carries the room in and the length written out. It is read at once for the trace,
// and it stays unchanged when the call fails before converting.
extern "C" xecReturnCode xcsConvertString(uint32_t fromCCSID, uint32_t toCCSID, const char* input,
                                          uint32_t inputLength, char* output,
                                          uint32_t* outputLength, uint32_t options) {
  xtr_CEI_entry(xk::fn::xcsConvertString.id(), 0);
  auto done = [](xecReturnCode rc) {
    xtr_CEI_retcode(xk::fn::xcsConvertString.exitId(), rc);
    return rc;
  };
  trace_text("fromCCSID:%ld toCCSID:%ld, in length:%ld, out length:%ld options: %8.8lX", long(fromCCSID),
             long(toCCSID), long(inputLength), long(*outputLength), options);
  xxxConversionState* st = xk::conversionState();
  if (!st) return done(xecC_E_NOT_INIT);
  if (toCCSID == 0) {
    toCCSID = fromCCSID;
    trace_text("toCCSID was NULL. Setting to %ld.", long(toCCSID));
  }
  // Answered before openConversion, so the CCSIDs are not looked up for empty input.
  if (inputLength == 0) {
    *outputLength = 0;
    return done(0);
  }
  const uint32_t room = *outputLength;
  xk::Conversion conv;
  xecReturnCode rc = xk::openConversion(*st, fromCCSID, toCCSID, options, conv);
  if (rc != 0) return done(rc);
  if (conv.identical) {
    uint32_t n = inputLength < room ? inputLength : room;
    // This path comes before the overlap test, so the copy itself must allow for overlapping
    // buffers.
    std::memmove(output, input, n);
    *outputLength = n;
    return done(room < inputLength ? xecX_W_INVALID_LEN : 0);
  }

  const auto* in = reinterpret_cast<const uint8_t*>(input);
  auto* out = reinterpret_cast<uint8_t*>(output);
  uint8_t stack_buffer[kStackBuffer];
  uint8_t* target = out;
  void* heap = nullptr;
  // Besides the converter, the blank check after it still reads the unconverted rest of the input,
  // which writing in place could have overwritten.
  if (overlaps(input, inputLength, output, room)) {
    if (room <= kStackBuffer) {
      target = stack_buffer;
    } else {
      xecReturnCode mrc = xcsGetMem(xk::fn::xcsConvertString, room, 0, &heap);
      if (mrc != 0) {
        // These three codes go back to the caller as they are; any other is reported with its
        // value and becomes xecX_S_REQUEST_FAILED.
        if (mrc != xecS_E_NONE && mrc != xecSTOP && mrc != xecSTOP_ALL) {
          XMSA inserts = xk::emptyInserts();
          inserts.arith1 = mrc;
          xcsPVDR(xk::fn::xcsConvertString, 4, xecF_E_UNEXPECTED_RC, inserts, nullptr, 0);
          return done(xecX_S_REQUEST_FAILED);
        }
        return done(mrc);
      }
      target = static_cast<uint8_t*>(heap);
    }
  }

  xk::Converted r = conv.mode ? xk::tableConvert(*st, conv, in, inputLength, target, room)
                              : xk::familyConvert(*st, conv, in, inputLength, target, room);
  rc = r.rc;
  size_t written = r.written;
  if (options & xcsCONVERT_PAD) {
    // Noted before padding, which may replace rc.
    const bool cut = rc == xecX_W_INVALID_LEN || rc == xecX_E_DBCS_ERR;
    const int32_t tenc = conv.target.encoding;
    if ((rc == 0 || cut) && written < room) {
      size_t rest = room - written;
      if (tenc == xxxENC_UCS2) {
        for (size_t i = 0; i + 1 < rest; i += 2) {
          target[written + i] = 0x20;
          target[written + i + 1] = 0;
        }
        // Five spare bytes take two blanks and one lone 0x20. That error then stands, and the
        // truncation check below is skipped.
        if (rest % 2) {
          target[room - 1] = 0x20;
          rc = xecX_E_TARGET_LEN_ERR;
        }
      } else {
        std::memset(target + written, blank_of(tenc), rest);
      }
      written = room;
    }
    if (cut && rc != xecX_E_TARGET_LEN_ERR) {
      bool only_blanks_lost = all_blank(in + r.consumed, inputLength - r.consumed, conv.source.encoding);
      // A cut result passes if the output already holds a NUL or only blanks were lost: "AB" kept
      // from "AB   " returns 0. The search uses r.written, so padding is left out of it.
      rc = holds_nul(target, r.written, tenc) || only_blanks_lost ? 0 : xecX_W_TRUNCATION_FAILED;
    }
  }
  if (target != out) std::memcpy(out, target, written);
  if (heap) xcsFreeMem(xk::component::kCommonServices, heap);
  *outputLength = uint32_t(written);
  trace_text("translated out length:%ld ", long(written));
  return done(rc);
}
