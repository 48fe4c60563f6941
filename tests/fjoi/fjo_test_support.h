// What the class-library tests share: the services started for the library in the test
// process, a switch for tracing into the process's trace file, and an allocation hook that
// fails a chosen allocation.
#ifndef XK_TESTS_FJOI_SUPPORT_H
#define XK_TESTS_FJOI_SUPPORT_H

#include <atomic>
#include <cstring>
#include <string>

#include "fjob.h"

namespace fjotest {

// Tracing with every record class this library writes (text, entry and exit).
void traceOn();
void traceOff();
// The whole trace file of this process as bytes.
std::string traceFileBytes();
bool traceHolds(const std::string& text);

// Fails the allocation numbered n (from 1) after arm(n); counts every allocation.
class FailingAllocations {
 public:
  explicit FailingAllocations(long failAt);
  ~FailingAllocations();
  long seen() const;
};

// A message holding these bytes, with the format given (eight characters).
void fill(FjoMessage& m, const std::string& bytes, const char* format);
std::string contents(const FjoMessage& m);  // the whole message, from offset 0
std::string remaining(const FjoMessage& m); // from the data offset

}  // namespace fjotest

#endif
