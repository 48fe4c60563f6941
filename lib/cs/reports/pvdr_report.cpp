// The text of a first-failure report: the 80-column box, the function stack, the trace
// history and the hex dumps of registered areas.
#include "pvdr_report.h"

#include <errno.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "build_info.h"
#include "name_tables.h"
#include "report_line.h"
#include "return_codes.h"
#include "thread_block.h"
#include "trace.h"

namespace xk {
namespace {

// Builds a failure report as text on stack buffers and pushes it to two descriptors with plain
// write calls. write_report drives the order: the box of facts, a trace record for the registered
// areas, the function stack and trace history, then the hex dumps. Box values are formatted into a
// scratch buffer, labelled by field, wrapped by box_text and sent through ReportSink::line, while
// dump lines carry their own newline and go through raw. The descriptors in ReportSink are the
// state shared by these steps: once one is closed it becomes -1 and later output skips it.
constexpr size_t kBoxText = 75;
// Two narrower than kBoxText because a continuation row starts with "|" and three blanks instead
// of one. Both rows come to 79 columns, 2 + 75 + 2 and 4 + 73 + 2, the width that border and
// blank_line draw.
constexpr size_t kBoxContinuation = 73;
// Counts write calls for one piece of text, including partial writes and retries, so a full disk
// delays a piece by at most ten sleeps of two seconds before the destination is dropped.
constexpr int kMaxWriteCalls = 10;
// The history may open with exits whose entries are no longer in it; starting at column 20 leaves
// room for those to step left.
constexpr int kHistoryIndent = 20;

// Index 0 must stay Sunday, since format_report_time computes its weekday number on that basis.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                             "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

void border(ReportSink& out) {
  char b[80];
  LineBuilder l(b, sizeof b);
  out.line(l.put('+').repeat('-', 77).put('+').text());
}

void blank_line(ReportSink& out) {
  char b[80];
  LineBuilder l(b, sizeof b);
  out.line(l.put('|').repeat(' ', 77).put('|').text());
}

// Two-letter codes of the components, by number; "UN" for the rest.
const char* component_code(uint16_t component) {
  // The position is the component number, so entries cannot be moved or removed; 23 gives "XC",
  // and numbers past the end, such as 39, give "UN".
  static const char* const codes[] = {
      "XK", "AD", "AL", "AO", "AQ", "AT", "UN", "UN", "CO", "UN", "GP", "HL", "IN",
      "KN", "LQ", "MM", "MX", "NN", "OP", "PC", "RM", "TM", "VP", "XC", "XY", "ZA",
      "ZC", "ZD", "ZF", "ZL", "ZM", "ZP", "ZS", "ZT", "ZX", "ZI", "ZZ", "PU"};
  return component < sizeof codes / sizeof codes[0] ? codes[component] : "UN";
}

// The function's name from its table, or null when it has none.
const char* function_name(uint16_t component, uint16_t function, char* buffer, char* copy,
                          size_t copySize) {
  // A row beginning with "Unknown(" counts as having no name, which lets the callers print their
  // own fallback.
  const char* row = xtr_fname(component, function, buffer);
  if (row == nullptr || strncmp(row, "Unknown(", 8) == 0) return nullptr;
  // The row is read as a field of bounded width, 80 characters for component 39 and 40 otherwise,
  // and may have no terminator within it. The copy is then trimmed of trailing blanks and
  // terminated.
  size_t width = component == 39 ? 80 : 40;
  size_t n = strnlen(row, width < copySize ? width : copySize - 1);
  while (n > 0 && row[n - 1] == ' ') --n;
  if (n == 0) return nullptr;
  memcpy(copy, row, n);
  copy[n] = '\0';
  return copy;
}

const char* severity_digit(xecReturnCode rc) {
  // Only the top byte decides. A code starting 0x20 falls to the default and gives "2", as does
  // any other byte not listed.
  switch (rc >> 24) {
    case 0x80: case 0x40: return "1";
    case 0x10: return "3";
    case 0x00: return "4";
    default: return "2";
  }
}

// Each form comes to twelve characters, blanks included: 4 + 4 + 4, 6 + 4 + 2 and 9 + 3. The two
// stop codes are tested first, so they show as HALT whatever f.general says.
void probe_type(LineBuilder& l, const ReportFacts& f) {
  if (f.returnCode == xecSTOP || f.returnCode == xecSTOP_ALL)
    l.str("HALT").hex(f.returnCode & 0xFFFF, 4).str("    ");
  else if (!f.general)
    l.str("MSGVDX").hex(f.returnCode & 0xFFFF, 4).str("  ");
  else
    l.str("INCORROUT   ");
}

void host_name(LineBuilder& l) {
  utsname u;
  if (uname(&u) != 0) {
    l.str("Unknown");
    return;
  }
  l.str(u.nodename);
  char system[200];
  LineBuilder s(system, sizeof system);
  if (strcmp(u.sysname, "DRW") == 0)
    s.str(u.sysname).put(' ').str(u.version).put('.').str(u.release);
  else if (strcmp(u.sysname, "SunOS") == 0 || strcmp(u.sysname, "HP-UX") == 0 ||
           strcmp(u.sysname, "Linux") == 0)
    s.str(u.sysname).put(' ').str(u.release);
  else
    s.str("Unknown");
  // The 3 stands for the blank and the two parentheses. A system text that would not fit is left
  // out whole rather than cut in the middle.
  if (l.size() + s.size() + 3 < 256) l.str(" (").str(s.text()).put(')');
}

void field(ReportSink& out, const char* label, const char* value, size_t width = 0,
           size_t precision = SIZE_MAX) {
  char b[400];
  LineBuilder l(b, sizeof b);
  l.str(label).str(value, width, precision);
  box_text(out, l.text());
}

void write_box(ReportSink& out, const ReportFacts& f) {
  // These buffers are reused from field to field, so each value has to be written out before the
  // next one is formatted; fn points into copy.
  char v[300], name[64], copy[96];
  border(out);
  blank_line(out);
  box_text(out, "Telvaran First Failure Symptom Report");
  box_text(out, "=====================================");
  blank_line(out);
  format_report_time(v, sizeof v, f.when, f.utcOffset, f.zoneName);
  field(out, "Date/Time         :- ", v, 53, 53);
  {
    LineBuilder l(v, 257);
    host_name(l);
    field(out, "Host Name         :- ", v);
  }
  field(out, "PIDS              :- ", kProductId);
  field(out, "LVLS              :- ", kProductLevel);
  field(out, "Product Long Name :- ", "Telvaran for Linux x86-64");
  field(out, "Vendor            :- ", "VYR");
  probe_id(v, f.component, f.function, f.probe);
  field(out, "Probe Id          :- ", v);
  field(out, "Application Name  :- ", "GZR  ");
  const char* fn = function_name(f.component, f.function, name, copy, sizeof copy);
  field(out, "Component         :- ", fn != nullptr ? fn : "Unknown", 0, 40);
  field(out, "Build Date        :- ", kBuildDate);
  {
    char user[9] = "UNKNOWN";
    if (f.userName != nullptr) {
      // Eight bytes are always read, so a non-null userName must have eight readable bytes even
      // when the name is shorter. The added terminator covers a name that fills all eight.
      memcpy(user, f.userName, 8);
      user[8] = '\0';
    }
    LineBuilder l(v, sizeof v);
    l.dec(geteuid(), 8).str(" (").str(user, 0, 8).put(')');
    field(out, "UserID            :- ", v);
  }
  if (f.programName != nullptr && f.programName[0] != '\0')
    field(out, "Program Name      :- ", f.programName, 16, 16);
  {
    LineBuilder l(v, sizeof v);
    field(out, "Process           :- ", l.dec(uint32_t(getpid()), 8).text());
  }
  if (f.threaded) {
    LineBuilder l(v, sizeof v);
    field(out, "Thread            :- ", l.dec(f.thread != nullptr ? f.thread->xihTid : 0, 8).text());
  }
  if (f.thread != nullptr && f.thread->xihQMName[0] != '\0') {
    // The copy has one byte more than the block's field, so a name that fills the field still
    // ends.
    char qm[XIHT_QM_NAME_SIZE + 1];
    memcpy(qm, f.thread->xihQMName, XIHT_QM_NAME_SIZE);
    qm[XIHT_QM_NAME_SIZE] = '\0';
    field(out, "QueueManager      :- ", qm, 48, 48);
  }
  field(out, "Major Errorcode   :- ", xtrFormatRC(name, f.returnCode));
  // Only for xecF_E_UNEXPECTED_RC is the first arithmetic insert itself a return code; otherwise
  // it is a plain number, shown below as Arith1.
  field(out, "Minor Errorcode   :- ",
        f.returnCode == xecF_E_UNEXPECTED_RC ? xtrFormatRC(name, f.inserts.arith1) : "OK");
  {
    LineBuilder l(v, sizeof v);
    probe_type(l, f);
    field(out, "Probe Type        :- ", v);
  }
  field(out, "Probe Severity    :- ", severity_digit(f.returnCode));
  field(out, "Probe Description :- ", f.description != nullptr ? f.description : "");
  if (f.counted != 0) {
    LineBuilder l(v, sizeof v);
    l.dec(f.counted).str(" since the last report of this probe");
    field(out, "Repeats Counted   :- ", v);
  }
  const uint32_t arith[2] = {f.inserts.arith1, f.inserts.arith2};
  for (int i = 0; i < 2; ++i) {
    // A zero insert is left out, so the report does not distinguish "zero" from "not given". A
    // value of 255 prints as "255 ff".
    if (arith[i] == 0) continue;
    LineBuilder l(v, sizeof v);
    l.dec(arith[i]).put(' ').hex(arith[i], 1, false);
    field(out, i == 0 ? "Arith1            :- " : "Arith2            :- ", v);
  }
  const char* comments[3] = {f.inserts.comment1, f.inserts.comment2, f.inserts.comment3};
  static const char* const labels[3] = {"Comment1          :- ", "Comment2          :- ",
                                        "Comment3          :- "};
  // The label takes 21 columns and the comment is padded or cut to 63, which makes 84. That
  // exceeds one row of 75, so even a short comment takes at least two rows.
  for (int i = 0; i < 3; ++i)
    if (comments[i] != nullptr) field(out, labels[i], comments[i], 63, 63);
  blank_line(out);
  border(out);
}

// The exit's return code, rebuilt from its low 16 bits by trying the flag and severity bits
// until one combination has a name.
void exit_code_text(uint32_t low, char* out) {
  if (low == 0) {
    strcpy(out, "OK");
    return;
  }
  static const uint32_t severities[] = {0x80000000u, 0x40000000u, 0x20000000u, 0x10000000u, 0};
  // The order decides the answer when several full codes share the low 16 bits: the first named
  // one wins. For 0x6119 the first try is 0x80C06119, then 0x40C06119, and the last is 0x00006119.
  for (uint32_t b23 : {0x800000u, 0u})
    for (uint32_t b22 : {0x400000u, 0u})
      for (uint32_t sev : severities) {
        xtrFormatRC(out, sev | b23 | b22 | low);
        size_t n = strlen(out);
        // A text ending in ")" is taken as a code without a name. If all twenty tries end that
        // way, the text of the last one stays in the buffer.
        if (n == 0 || out[n - 1] != ')') return;
      }
}

void write_stack_and_history(ReportSink& out, const ReportFacts& f) {
  char b[300], name[64], copy[96], rc[64];
  const XIHT* t = f.thread;
  // Without a thread block the trace history is left out too, even if the caller supplied one.
  if (t == nullptr) {
    out.line("No GZR Function Stack Available");
    return;
  }
  out.line("");
  out.line("GZR Function Stack");
  // The recorded depth may exceed the slots kept, so it is clamped before it is used as an index
  // bound.
  uint32_t depth = t->xihStackDepth < XIHT_STACK_SLOTS ? t->xihStackDepth : XIHT_STACK_SLOTS;
  for (uint32_t i = 0; i < depth; ++i) {
    uint32_t id = t->xihFunctionStack[i];
    // Ten bits of function lie below the component: 0x5C03 is component 23, function 3.
    uint16_t component = uint16_t((id >> 10) & 0xFF), function = uint16_t(id & 0x3FF);
    LineBuilder l(b, sizeof b);
    const char* n = function_name(component, function, name, copy, sizeof copy);
    if (n != nullptr)
      l.str(n);
    else
      l.str("Unknown Function - ").dec(component, 3).put(' ').dec(function, 3);
    out.line(l.text());
  }
  out.line("");
  out.line("GZR Trace History");
  int indent = kHistoryIndent;
  for (uint32_t i = 0; i < f.historyCount; ++i) {
    uint32_t w = f.history[i];
    if (w == 0) continue;
    // The component has six bits here because the upper half of the word holds 0xF000 for an entry
    // or the low 16 bits of the return code for an exit. 0xF0005C03 enters component 23, function
    // 3, and 0x61195C03 leaves it with 0x6119.
    uint16_t component = uint16_t((w >> 10) & 0x3F), function = uint16_t(w & 0x3FF);
    const char* n = xtr_fname(component, function, name);
    size_t nameWidth = component == 39 ? 80 : 40;
    LineBuilder l(b, sizeof b);
    bool entry = (w >> 16) == 0xF000;
    // An exit steps left before it is printed and an entry steps right afterwards, so a matching
    // pair shares a column: entry at 20, nested calls at 21, exit at 20 again.
    if (!entry) indent = indent > 0 ? indent - 1 : 0;
    l.repeat(' ', indent > 1 ? size_t(indent) : 1).str(entry ? " --> " : " <-- ").str(n, 0, nameWidth);
    if (entry) {
      ++indent;
    } else {
      exit_code_text(w >> 16, rc);
      l.str(" rc=").str(rc);
    }
    out.line(l.text());
  }
}

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }  // letters, digits, punctuation, blank

// The text of one dump line after its address: hex groups, four blanks, characters.
void dump_line_text(char* out, size_t size, uintptr_t line, uintptr_t start, uintptr_t end) {
  LineBuilder l(out, size);
  for (int group = 0; group < 4; ++group) {
    l.str("  ");
    for (int k = 0; k < 4; ++k) {
      uintptr_t a = line + uintptr_t(group * 4 + k);
      // The line is aligned to 16 bytes and may stick out of the area at either end. Bytes outside
      // are never read, and blanks keep the columns in place.
      if (a >= start && a < end)
        l.hex(*reinterpret_cast<const uint8_t*>(a), 2);
      else
        l.str("  ");
    }
  }
  l.str("    ");
  for (int k = 0; k < 16; ++k) {
    uintptr_t a = line + uintptr_t(k);
    if (a >= start && a < end) {
      uint8_t c = *reinterpret_cast<const uint8_t*>(a);
      l.put(printable(c) ? char(c) : '.');
    } else {
      l.put(' ');
    }
  }
  l.put('\n');
}

void dump_line(ReportSink& out, uintptr_t address, const char* text) {
  char b[128];
  LineBuilder l(b, sizeof b);
  out.raw(l.ptr(reinterpret_cast<const void*>(address)).put(' ').str(text).text());
}

// A single repeat is printed in full, as a range would save nothing; two or more become one range
// line. The text passed in is that of the line printed before, which the repeats equal.
void flush_repeats(ReportSink& out, uint32_t repeats, uintptr_t first, uintptr_t last,
                   const char* text) {
  if (repeats == 1) {
    dump_line(out, first, text);
  } else if (repeats >= 2) {
    char b[128];
    LineBuilder l(b, sizeof b);
    l.ptr(reinterpret_cast<const void*>(first)).str(" to ").ptr(reinterpret_cast<const void*>(last));
    out.raw(l.str(" suppressed, lines same as above\n").text());
  }
}

}  // namespace

void ReportSink::write_to(int slot, const char* data, size_t length) {
  int calls = 0;
  // The loop also ends once an error below has set the descriptor to -1. A partial write advances
  // the data and goes round again, and an interrupted one is retried at once.
  while (length > 0 && fd_[slot] >= 0) {
    if (++calls > kMaxWriteCalls) {
      close(fd_[slot]);
      fd_[slot] = -1;
      return;
    }
    ssize_t n = write(fd_[slot], data, length);
    if (n >= 0) {
      data += n;
      length -= size_t(n);
    } else if (errno == ENOSPC) {
      sleep(2);
    } else if (errno != EINTR) {
      close(fd_[slot]);
      fd_[slot] = -1;
    }
  }
}

void ReportSink::line(const char* text) {
  // Large enough for the 2047 characters box_text can build, plus the newline.
  char b[2100];
  LineBuilder l(b, sizeof b);
  l.str(text).put('\n');
  // The copy to standard error is written first, then the file.
  write_to(1, l.text(), l.size());
  write_to(0, l.text(), l.size());
}

void ReportSink::raw(const char* text) {
  write_to(1, text, strlen(text));
  write_to(0, text, strlen(text));
}

void ReportSink::close_all() {
  for (int& fd : fd_)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
}

void box_text(ReportSink& out, const char* text) {
  char all[2048];
  LineBuilder l(all, sizeof all);
  size_t length = strlen(text), pos = 0;
  bool first = true;
  // Runs at least once, so an empty text still gives an empty row.
  do {
    size_t width = first ? kBoxText : kBoxContinuation;
    size_t rest = length - pos, take = rest, skip = rest;
    if (rest > width) {
      // The default is a hard cut at the row width, used when the stretch has no blank. Otherwise
      // the last blank found sets the cut and is itself dropped. At least one character is
      // consumed either way, so the loop always advances.
      take = skip = width;
      // The bound includes width itself, so a word that ends exactly at the row's edge stays
      // whole. That character exists because rest is greater than width.
      for (size_t i = 0; i <= width; ++i)
        if (text[pos + i] == ' ') {
          take = i;
          skip = i + 1;
        }
    }
    l.str(first ? "| " : "|   ").str(text + pos, width, take).str(" |");
    pos += skip;
    first = false;
    // Rows are joined by newlines inside one buffer; the last gets a blank instead, since line()
    // adds the final newline.
    l.put(pos < length ? '\n' : ' ');
  } while (pos < length);
  out.line(all);
}

void probe_id(char out[9], uint16_t component, uint16_t function, uint32_t probe) {
  const char* code = component_code(component);
  out[0] = code[0];
  out[1] = code[1];
  // Larger numbers keep their last three digits, so function 1023 shows as 023. Component 23,
  // function 5, probe 12 gives "XC005012".
  uint32_t numbers[2] = {function % 1000u, probe % 1000u};  // three digits each
  for (int i = 0; i < 2; ++i) {
    out[2 + 3 * i] = char('0' + numbers[i] / 100);
    out[3 + 3 * i] = char('0' + numbers[i] / 10 % 10);
    out[4 + 3 * i] = char('0' + numbers[i] % 10);
  }
  out[8] = '\0';
}

void format_report_time(char* out, size_t size, time_t when, long utcOffset, const char* zone) {
  int64_t local = int64_t(when) + utcOffset;
  // Rounds down for times before 1970 too: -1 gives day -1 and 86399 seconds, which is 23:59:59 of
  // the day before. Plain division would leave negative seconds.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  // Years are counted from 1 March, in eras of 400 years or 146097 days, so a leap day falls at
  // the end of its year. Day 0 gives era 4, year 369 of the era and day 306 of that year; mp is
  // then 10, hence 1 January, and the year becomes 1600 + 369 + 1 = 1970.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // The remainder may be as low as -6, and adding 11 keeps the sum positive: day 0 gives 4,
  // Thursday, and day -1 gives 3, Wednesday.
  int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  LineBuilder l(out, size);
  l.str(kDays[weekday]).put(' ').str(kMonths[month - 1]).put(' ').dec(uint64_t(day), 2).put(' ');
  l.dec(uint64_t(secs / 3600), 2).put(':').dec(uint64_t(secs / 60 % 60), 2).put(':');
  l.dec(uint64_t(secs % 60), 2).put(' ').str(zone).put(' ').dec(uint64_t(year));
}

void write_hex_dump(ReportSink& out, const void* area, uint32_t length) {
  uintptr_t start = reinterpret_cast<uintptr_t>(area), end = start + length;
  char previous[96] = "", current[96];
  uint32_t repeats = 0;
  uintptr_t firstRepeat = 0, lastRepeat = 0;
  bool havePrevious = false;
  for (uintptr_t line = start & ~uintptr_t(15); line < end; line += 16) {
    dump_line_text(current, sizeof current, line, start, end);
    // The compared text has no address in it, so equal contents match wherever they lie. For 64
    // equal bytes at 0x1000, that line is printed and 0x1010 to 0x1030 are reported as suppressed.
    if (havePrevious && strcmp(current, previous) == 0) {
      if (repeats++ == 0) firstRepeat = line;
      lastRepeat = line;
      continue;
    }
    flush_repeats(out, repeats, firstRepeat, lastRepeat, previous);
    repeats = 0;
    dump_line(out, line, current);
    memcpy(previous, current, sizeof current);
    havePrevious = true;
  }
  // A run still open here ends in a full line, as a part-filled one has blanks and would not
  // match. The end is then a multiple of 16, and end - 16 is the last repeated line.
  flush_repeats(out, repeats, firstRepeat, end - 16, previous);
}

void write_report(ReportSink& out, const ReportFacts& f) {
  write_box(out, f);
  for (uint32_t i = 0; i < f.areaCount && i < xcsDUMP_AREAS; ++i) {
    // The cap also keeps the length within the uint16_t passed on: 70000 becomes 1024, where the
    // bare cast would give 4464. The hex dump further down uses the full length.
    uint32_t n = f.areas[i].length < 1024 ? f.areas[i].length : 1024;
    if (f.areas[i].address != nullptr) xtr_data(xk::fn::xcsPVDR, f.areas[i].address, uint16_t(n));
  }
  if (f.servicesUp) write_stack_and_history(out, f);
  for (uint32_t i = 0; i < f.areaCount && i < xcsDUMP_AREAS; ++i) {
    const xcsDumpArea& a = f.areas[i];
    // An area without data is passed over before its label is written, so no label stands without
    // a dump.
    if (a.length == 0 || a.address == nullptr) continue;
    out.line("");
    if (a.label != nullptr) out.line(a.label);
    write_hex_dump(out, a.address, a.length);
    out.raw("\n");
  }
}

}  // namespace xk
