/*
 * Draws report lines at a fixed width by formatting each into a local buffer and appending it to
 * the descriptor it is given, then lists the names that the trace entry calls stored for the
 * calling thread.
 */
#include "pjt_report_box.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "pjt_owned_file.h"
#include "pjt_trace.h"

namespace pjt {
namespace {

constexpr int kFirstLineText = 75;
constexpr int kSecondLineText = 70;

void border(int fd) { appendRecord(fd, "+" + std::string(77, '-') + "+\n"); }

}  // namespace

char* FormatString(char* line, const char* text) {
  const size_t n = strlen(text);
  int at = snprintf(line, kBoxTextSize, "| %-*.*s |\n", kFirstLineText, kFirstLineText, text);
  // A text of 100 characters puts 75 on the first line and 25 on the second; anything past 145 is
  // dropped. Two lines of 80 characters with their newlines, plus the NUL, fill kBoxTextSize
  // exactly.
  if (n > size_t(kFirstLineText))
    snprintf(line + at, size_t(kBoxTextSize - at), "|      %-*.*s |\n", kSecondLineText,
             kSecondLineText, text + kFirstLineText);
  return line;
}

void PrintTop(int fd) { border(fd); }
void PrintBot(int fd) { border(fd); }
void PrintBlank(int fd) { appendRecord(fd, "|" + std::string(77, ' ') + "|\n"); }

void PrintString(int fd, const char* text) {
  char line[kBoxTextSize];
  FormatString(line, text);
  appendRecord(fd, line, strlen(line));
}

void PrintFunctionStack(int fd) {
  const FunctionStack& st = callingThreadStack();
  std::string out = "\n";
  if (!st.present) {
    out += "No Function Stack Stored\n";
  } else if (st.depth == 0) {
    out += "No Entries in Function Stack\n";
  } else {
    out += "  Stored Function Stack\n  =====================\n\n";
    // depth also counts calls beyond the stored names, so both bounds are needed: at depth 25 the
    // 20 outermost names are printed.
    for (int i = 0; i < st.depth && i < kStoredDepth; ++i) out += std::string(st.names[i]) + "\n";
  }
  out += "\n";
  appendRecord(fd, out);
}

}  // namespace pjt
