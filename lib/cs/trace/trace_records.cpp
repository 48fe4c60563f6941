// The trace record writers and the text, data, parameter, channel-flow and message traces.
//
// Every record goes to the file with one writev of its header, its data (from the caller's
// area, never copied beyond the length given) and its padding, so no record is assembled in
// allocated storage and a report from a signal handler can trace as well.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/uio.h>

#include "byte_codec.h"
#include "cs_control.h"
#include "segment_header.h"
#include "thread_block.h"
#include "trace.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "trace_records.h"

namespace {

uint32_t g_pid = 0;

void stamp(uint32_t& seconds, uint32_t& microseconds) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  seconds = uint32_t(tv.tv_sec);
  microseconds = uint32_t(tv.tv_usec);
}

uint32_t type_word(uint8_t type, uint16_t component, uint16_t function) {
  return uint32_t(type) << 24 | uint32_t(component & 0xFF) << 16 | function;
}

bool tested_by_writer(uint8_t type) {
  return type >= xtrTYPE_PARMS && type <= xtrTYPE_COMM_HEADER;
}

void trace_text_of_type(uint8_t type, const char* text) {
  if (text == nullptr || !xk::traceActive()) return;
  trcgent(0, xtrHOOK_DATA, type_word(type, 0, 0), uint32_t(strnlen(text, xtrMAX_DATA)), text);
}

uint8_t parms_type(uint32_t detail) {
  switch (detail) {
    case 1: return xtrTYPE_PARMS_ENTRY;
    case 2: return xtrTYPE_PARMS_DETAIL;
    default: return xtrTYPE_PARMS;
  }
}

// Segment types whose bytes carry secrets: the user-id flow's password field, and the
// security exchange's exit data. Their bytes are written as '*'.
struct SecretRange {
  uint32_t begin = 0, end = 0;
};

SecretRange secret_range(const uint8_t* segment, uint32_t length) {
  if (length <= rriTSH_OFFSET_TYPE) return {};
  switch (segment[rriTSH_OFFSET_TYPE]) {
    case rriSEG_USERID: return {44, 56};        // 12-byte password behind "UID " and the user id
    case rriSEG_SECURITY: return {32, length};  // behind the header and the data length
    default: return {};
  }
}

// Writes an area as successive data records of at most xtrMAX_DATA bytes; the bytes of the
// secret range (offsets into the area) are written as '*'.
void trace_pieces(uint32_t typeWord, const uint8_t* area, uint32_t length, SecretRange secret = {}) {
  uint8_t masked[xtrMAX_DATA];
  for (uint32_t done = 0; done < length;) {
    uint32_t n = length - done < xtrMAX_DATA ? length - done : xtrMAX_DATA;
    const uint8_t* piece = area + done;
    uint32_t from = secret.begin > done ? secret.begin - done : 0;
    uint32_t to = secret.end > done ? secret.end - done : 0;
    if (to > n) to = n;
    if (from < to) {
      memcpy(masked, piece, n);
      memset(masked + from, '*', to - from);
      piece = masked;
    }
    trcgent(0, xtrHOOK_DATA, typeWord, n, piece);
    done += n;
  }
}

void trace_data_of_type(uint8_t type, uint16_t component, uint16_t function, const void* area,
                        uint16_t length) {
  if (length == 0 || area == nullptr || !xk::traceActive()) return;
  trace_pieces(type_word(type, component, function), static_cast<const uint8_t*>(area), length);
}

// Formats into a bounded local buffer and writes a channel-flow header text (type 0x1D).
void trace_comm_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace_comm_text(const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (size_t(n) >= sizeof text) n = sizeof text - 1;
  trcgent(0, xtrHOOK_DATA, type_word(xtrTYPE_COMM_HEADER, 0, 0), uint32_t(n), text);
}

}  // namespace

namespace xk {

uint32_t trace_process_id() { return __atomic_load_n(&g_pid, __ATOMIC_RELAXED); }
void set_trace_process_id(uint32_t pid) { __atomic_store_n(&g_pid, pid, __ATOMIC_RELAXED); }

}  // namespace xk

extern "C" {

void trchkgt(uint32_t hook, uint32_t componentFunction, uint32_t d1, uint32_t d2, uint32_t d3,
             uint32_t d4) {
  if (!xk::traceFileOpen()) return;
  uint8_t type = uint8_t(hook >> 8);
  uint32_t second = uint32_t(type) << 24 | (componentFunction & 0xFFFFFF);
  if (!xtrTestVDXTrace(type, uint16_t((componentFunction >> 16) & 0xFF))) return;
  xtrHookRecord r;
  r.hookWord = (hook & 0xFFF00000u) | 0x000E0000u | (sizeof r - 8);
  r.typeWord = second;
  stamp(r.seconds, r.microseconds);
  r.d1 = d1;
  r.d2 = d2;
  r.d3 = d3;
  r.d4 = d4;
  iovec piece = {&r, sizeof r};
  xk::trace_file_append(&piece, 1);
}

void trcgent(uint32_t, uint32_t hook, uint32_t typeWord, uint32_t length, const void* data) {
  if (!xk::traceFileOpen()) return;
  uint8_t type = uint8_t(typeWord >> 24);
  if (!tested_by_writer(type) && !xtrTestVDXTrace(type, uint16_t((typeWord >> 16) & 0xFF))) return;
  if (__atomic_load_n(&CSCtrl->xihTraceMaxSize, __ATOMIC_RELAXED) != 0) xtrCheckTraceFile();
  if (length > xtrMAX_DATA) length = xtrMAX_DATA;
  if (data == nullptr) length = 0;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  xtrDataHeader h;
  h.hookWord = (hook & 0xFFFF0000u) | (length + 8);
  h.typeWord = typeWord;
  stamp(h.seconds, h.microseconds);
  iovec pieces[3] = {{&h, sizeof h},
                     {const_cast<void*>(data), length},
                     {const_cast<uint8_t*>(zeros), (4 - length % 4) % 4}};
  xk::trace_file_append(pieces, 3);
}

void xtr_text(const char* text) { trace_text_of_type(xtrTYPE_TEXT, text); }
void xtr_text_api(const char* text) { trace_text_of_type(xtrTYPE_TEXT_API, text); }

void xtr_data(uint16_t component, uint16_t function, const void* area, uint16_t length) {
  trace_data_of_type(xtrTYPE_DATA, component, function, area, length);
}

void xtr_data_api(uint16_t component, uint16_t function, const void* area, uint16_t length) {
  trace_data_of_type(xtrTYPE_DATA_API, component, function, area, length);
}

void xtr_data_detail(uint16_t component, uint16_t function, uint16_t level, const void* area,
                     uint16_t length) {
  if (xtrTestVDXTrace(parms_type(level), component)) xtr_data(component, function, area, length);
}

void xtr_parms(const char* format, ...) {
  XIHT* t = xihQueryThreadEntry();
  CSCtrlBlock* c = CSCtrl;
  if (t == nullptr || c == nullptr || format == nullptr) return;
  // The caller's identity is the newest entry of its function stack, which every traced
  // function's entry stores and its exit gives back; a stored identity serves only callers
  // outside any traced function (or deeper than the stack keeps).
  if (uint32_t depth = t->xihStackDepth; depth > 0 && depth <= XIHT_STACK_SLOTS) {
    uint32_t id = t->xihFunctionStack[depth - 1];
    t->xihParmComponent = uint16_t((id >> 10) & 0xFF);
    t->xihParmFunction = uint16_t(id & 0x3FF);
  }
  uint8_t type = parms_type(t->xihParmDetail);
  uint32_t service = 0;
  if (c->xihServiceTracePresent && !t->xihInServiceTrace) {
    va_list ap;
    va_start(ap, format);
    service = xtrCallServiceTrace(type, t, t->xihParmComponent, t->xihParmFunction, 0, 0, format, ap);
    va_end(ap);
  }
  if (!xk::traceActive() || (service & 1) || !xtrTestVDXTrace(type, t->xihParmComponent)) return;
  if (t->xihParmText == nullptr) {
    t->xihParmText = static_cast<char*>(malloc(XIHT_PARM_TEXT_SIZE));
    if (t->xihParmText == nullptr) return;
  }
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(t->xihParmText, XIHT_PARM_TEXT_SIZE, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t length = strnlen(t->xihParmText, XIHT_PARM_TEXT_SIZE - 1) + 1;  // with its NUL
  trcgent(0, xtrHOOK_DATA, type_word(type, t->xihParmComponent, t->xihParmFunction),
          uint32_t(length), t->xihParmText);
}

void xtr_comm(uint32_t direction, const void* segment, uint32_t length, const char* channelName) {
  if (direction != xtrCOMM_RECEIVED && direction != xtrCOMM_SENT) return;
  if (!xk::traceFileOpen() || !xtrTestVDXTrace(xtrTYPE_COMM_HEADER, 0) || segment == nullptr) return;
  const auto* s = static_cast<const uint8_t*>(segment);
  if (length > rriTSH_OFFSET_TYPE && s[rriTSH_OFFSET_TYPE] == rriSEG_MESSAGE && length >= 40) {
    uint32_t total = xk::load_le32(s + 36);
    trace_comm_text("MESSAGE_DATA-\nMessageTotalLength:%lu\n", (unsigned long)total);
    if (length >= 104 + 48 && memcmp(s + 48, "XQH ", 4) == 0)
      trace_comm_text("XMIT_Q_DATA-\nRemoteQueueName:%-.48s\nRemoteQMgrName:%-.48s\n",
                      reinterpret_cast<const char*>(s + 56),
                      reinterpret_cast<const char*>(s + 104));
  }
  trace_comm_text("Channel Name:%-.20s\n", channelName != nullptr ? channelName : "");
  uint8_t type = direction == xtrCOMM_RECEIVED ? xtrTYPE_COMM_RECEIVED : xtrTYPE_COMM_SENT;
  trace_pieces(type_word(type, 0, 0), s, length, secret_range(s, length));
}

void xtr_message(uint16_t component, uint16_t function, uint16_t probe, uint32_t code, uint32_t,
                 uint32_t arith1, uint32_t arith2, const char* text1, const char* text2,
                 const char* text3) {
  if (!xk::traceActive()) return;
  uint32_t cf = uint32_t(component & 0xFF) << 16 | function;
  trchkgt(xtrHOOK_MESSAGE | uint32_t(xtrTYPE_MESSAGE) << 8, cf, probe, code, arith1, arith2);
  const char* texts[3] = {text1, text2, text3};
  for (int i = 0; i < 3; ++i) {
    if (texts[i] == nullptr) continue;
    trcgent(0, xtrHOOK_MESSAGE, type_word(uint8_t(xtrTYPE_MESSAGE_TEXT1 + i), component, function),
            uint32_t(strnlen(texts[i], xtrMAX_DATA)), texts[i]);
  }
}

}  // extern "C"
