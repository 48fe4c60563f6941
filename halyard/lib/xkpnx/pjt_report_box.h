// Internal header of the gateway's services layer: the 79-column box of a first-failure report.
#ifndef WZN_PJT_REPORT_BOX_H
#define WZN_PJT_REPORT_BOX_H

namespace pjt {

// Lays text into one box line, or two when it is longer than 75 characters (the second carries
// the next 70); line holds at least kBoxTextSize characters. Returns line.
constexpr int kBoxTextSize = 161;
char* FormatString(char* line, const char* text);

// Each writes its line(s) to the report file in one write.
void PrintTop(int fd);
void PrintBot(int fd);
void PrintBlank(int fd);
void PrintString(int fd, const char* text);

// The calling thread's stored function stack, outermost first.
void PrintFunctionStack(int fd);

}  // namespace pjt

#endif
