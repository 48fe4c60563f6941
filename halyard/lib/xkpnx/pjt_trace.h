// Internal header of the gateway's services layer: the text trace file, its record writers and
// the calling thread's function stack.
#ifndef WZN_PJT_TRACE_H
#define WZN_PJT_TRACE_H

#include <cstdint>
#include <string>

#include "wznxcs.h"

// Record writers; all do nothing before the layer is started.
void pjttr_entry(const char* name);
void pjttr_exit(const char* name, pjtRC rc);
void pjttr_text(const char* text);
void pjttr_data(const char* data, unsigned short length);

pjtRC pjt_xtrInitialize();
pjtRC pjt_xtrOpenTraceFile(const char* path);
pjtRC pjt_xtrTerminate();

// The text form of a return code into out (at least kFormattedRcSize characters).
constexpr size_t kFormattedRcSize = 100;
void pjt_xtrFormatRC(char* out, pjtRC rc);

namespace pjt {

// Each thread keeps its own stack of entered functions: the outermost 20 names are stored, the
// depth counts them all.
constexpr int kStoredDepth = 20;
constexpr int kStoredNameLength = 40;
struct FunctionStack {
  bool present = false;  // the thread has written an entry record since the layer started
  int32_t depth = 0;
  char names[kStoredDepth][kStoredNameLength] = {};
};
const FunctionStack& callingThreadStack();

// The code-level text and the library's build date, as trace and reports show them.
extern const char* const kCodeLevel;
extern const char* const kBuildDate;

// The ctime text of now: "Wed Jun 30 21:49:08 1993\n".
std::string ctimeNow();

}  // namespace pjt

#endif
