// Trace start and end, the trace file and its entry, exit, text and data records.
#include "pjt_trace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cerrno>

#include <unistd.h>

#include "pjt_codes.h"
#include "pjt_control.h"
#include "pjt_owned_file.h"

extern "C" {
volatile int32_t xtrTraceIsOn = 0;
volatile int32_t xtrUserTrace = 0;
}

namespace pjt {

const char* const kCodeLevel = "@(!)      ***** Code Level is 1.2.0 *****";
const char* const kBuildDate = __DATE__;

namespace {

// Being per thread, the stack needs no lock, and a report shows the calls of the thread that
// raised it.
thread_local FunctionStack tl_stack;

constexpr int kMaxDashes = 60;
constexpr size_t kDumpPiece = 4000;
constexpr size_t kDumpLine = 16;

// The trace file when tracing is on; records of any thread go through here.
ControlBlock* tracing() {
  ControlBlock* cb = control();
  // The acquire pairs with the release store in pjt_xtrOpenTraceFile: a thread that sees the flag
  // set also sees the traceFd stored before it.
  return cb && cb->traceActive.load(std::memory_order_acquire) ? cb : nullptr;
}

// Two dashes are the minimum: depth 0 gives 2, depth 3 has indent 6 and gives 8, and from indent
// 58 on the line stays at 60.
std::string dashes(int32_t indent) { return std::string(size_t(indent + 2 > kMaxDashes ? kMaxDashes : indent + 2), '-'); }

// The time of day of a record, from the ctime text.
std::string timeOfDay() { return ctimeNow().substr(11, 8); }

// Writes 16 bytes a line and folds repeats into a count. For 48 equal bytes it writes the line at
// 0000, then a note of 2 identical lines.
void dumpPiece(int fd, const unsigned char* p, size_t n) {
  const unsigned char* previous = nullptr;
  size_t previousLength = 0;
  int identical = 0;
  auto flushCount = [&] {
    if (identical == 0) return;
    char line[80];
    int len = snprintf(line, sizeof line, "         --- %d lines identical to above ---\n", identical);
    appendRecord(fd, line, size_t(len));
    identical = 0;
  };
  for (size_t at = 0; at < n; at += kDumpLine) {
    size_t len = n - at < kDumpLine ? n - at : kDumpLine;
    // The length must match too, so a shorter last line is printed even when its bytes equal the
    // start of the line above.
    if (previous && len == previousLength && memcmp(previous, p + at, len) == 0) {
      ++identical;
      continue;
    }
    // A pending count goes out before the next differing line, which keeps the dump in input
    // order.
    flushCount();
    char hex[64], chars[kDumpLine + 1];
    int h = snprintf(hex, sizeof hex, "%04X  ", unsigned(at));
    for (size_t i = 0; i < len; ++i) {
      h += snprintf(hex + h, sizeof hex - size_t(h), "%02X ", p[at + i]);
      chars[i] = isprint(p[at + i]) ? char(p[at + i]) : '.';
    }
    chars[len] = '\0';
    char line[128];
    // 54 columns hold the offset's 6 characters and 16 bytes at 3 each, so a short line still
    // aligns its text column.
    int l = snprintf(line, sizeof line, "         %-54.54s : %-16.16s\n", hex, chars);
    appendRecord(fd, line, size_t(l));
    previous = p + at;
    previousLength = len;
  }
  // Repeats that run to the end of the piece have no later line to trigger their count.
  flushCount();
}

}  // namespace

const FunctionStack& callingThreadStack() { return tl_stack; }

std::string ctimeNow() {
  time_t now = time(nullptr);
  char text[32];
  if (!ctime_r(&now, text)) return "??? ??? ?? ??:??:?? ????\n";
  return text;
}

}  // namespace pjt

using namespace pjt;

// The stack is updated even when tracing is off, because failure reports print it. Each entry
// needs a matching pjttr_exit on the same thread, or later indents and reported stacks are off.
void pjttr_entry(const char* name) {
  if (!control()) return;
  if (!name) name = "";
  FunctionStack& st = tl_stack;
  st.present = true;
  if (st.depth >= 0 && st.depth < kStoredDepth) {
    // strncpy leaves no NUL when the name fills the space, so the last byte is set by hand; longer
    // names are cut to 39 characters.
    strncpy(st.names[st.depth], name, kStoredNameLength - 1);
    st.names[st.depth][kStoredNameLength - 1] = '\0';
  }
  // Limiting the depth before doubling keeps the product from overflowing.
  const int32_t indent = st.depth < kMaxDashes ? 2 * st.depth : 2 * kMaxDashes;
  if (st.depth < INT32_MAX) ++st.depth;
  ControlBlock* cb = tracing();
  if (!cb) return;
  appendRecord(cb->traceFd, timeOfDay() + "\n   " + dashes(indent) + ">" + name + "\n");
}

void pjttr_exit(const char* name, pjtRC rc) {
  if (!control()) return;
  if (!name) name = "";
  FunctionStack& st = tl_stack;
  // The depth drops before the indent is computed, so an exit line is indented like its entry
  // line. The test keeps an unmatched exit from going below 0.
  if (st.depth > 0) --st.depth;
  const int32_t indent = st.depth < kMaxDashes ? 2 * st.depth : 2 * kMaxDashes;
  ControlBlock* cb = tracing();
  if (!cb) return;
  char code[kFormattedRcSize];
  pjt_xtrFormatRC(code, rc);
  appendRecord(cb->traceFd, timeOfDay() + "\n   <" + dashes(indent) + name + " (rc= " + code + ")\n");
}

void pjttr_text(const char* text) {
  ControlBlock* cb = tracing();
  if (!cb) return;
  appendRecord(cb->traceFd, std::string("   ! ") + (text ? text : "") + "\n");
}

void pjttr_data(const char* data, unsigned short length) {
  ControlBlock* cb = tracing();
  if (!cb) return;
  if (!data) {
    appendRecord(cb->traceFd, "  has NULL pointer\n", 19);
    return;
  }
  auto* p = reinterpret_cast<const unsigned char*>(data);
  // A block of 9000 bytes is dumped as 4000, 4000 and 1000; offsets restart at 0000 in each piece,
  // and repeats are not folded across pieces.
  for (size_t at = 0; at < length; at += kDumpPiece)
    dumpPiece(cb->traceFd, p + at, length - at < kDumpPiece ? length - at : kDumpPiece);
}

// Without the _TRACE variable the layer runs untraced and this still succeeds. User tracing needs
// both a value starting with U and a _PATH variable; without a path the file name is relative to
// the current directory.
pjtRC pjt_xtrInitialize() {
  ControlBlock* cb = control();
  if (!cb) return kNotStarted;
  cb->pid = normalisedPid();
  const char* trace = prefixVariable(cb->namePrefix, "_TRACE");
  if (!trace) return kOk;
  cb->traceRequested = 1;
  std::string dir;
  if (const char* path = prefixVariable(cb->namePrefix, "_PATH")) {
    if (trace[0] == 'U' || trace[0] == 'u') {
      cb->userTrace = 1;
      xtrUserTrace = 1;
    }
    dir = withSlash(path);
  }
  pjtRC rc = pjt_xtrOpenTraceFile((dir + processFileName(cb->namePrefix, cb->pid, "TRC")).c_str());
  if (cb->traceActive.load()) pjttr_text((std::string("BuildDate ") + kBuildDate).c_str());
  return rc;
}

pjtRC pjt_xtrOpenTraceFile(const char* path) {
  ControlBlock* cb = control();
  if (!cb) return kNotStarted;
  int fd = openOwnedForAppend(path);
  if (fd < 0) {
    // errno still holds the reason for the failed open and is taken into the report before another
    // call can change it.
    pjtInserts ins{kNotStarted, errno, {{850, "Unable to open trace file"}, {850, path}, {850, " "}}};
    pjt_xcsPVDR("pjt_xtrOpenTraceFile", 1, ins);
    return kNotStarted;
  }
  // Written through fd directly, before the flag is set, so that no record of another thread can
  // come ahead of this heading.
  appendRecord(fd, "\nTrace for program  ---- Telvaran XKPNX ----  started at " + ctimeNow() + "\r\n\r\n");
  // The descriptor must be in place before the flag is published, since writers use it as soon as
  // they see the flag.
  cb->traceFd = fd;
  cb->traceActive.store(1, std::memory_order_release);
  xtrTraceIsOn = 1;
  std::string head = std::string(kCodeLevel) + "\n";
  if (cb->userTrace) head += "\n  !!! User Tracing is activated !!!\n";
  appendRecord(fd, head);
  return kOk;
}

pjtRC pjt_xtrTerminate() {
  ControlBlock* cb = control();
  if (!cb) return kOk;
  pjttr_entry("pjt_xtrTerminate");
  pjttr_exit("pjt_xtrTerminate", kOk);
  const std::string bangs(38, '!');
  pjttr_text(bangs.c_str());
  pjttr_text("Trace termination - closing trace file");
  pjttr_text(bangs.c_str());
  // The exchange lets only one caller close the file, and clearing the flag first makes later
  // record calls do nothing. The closing texts above must come earlier, while the flag is still
  // set.
  if (cb->traceActive.exchange(0)) {
    xtrTraceIsOn = 0;
    close(cb->traceFd);
    cb->traceFd = -1;
  }
  return kOk;
}
