// Tracing of the test process switched on for a scope through the real control segment, and a
// look at the first-failure reports under the data root.
#ifndef XK_TESTS_REMOTE_CONTROL_TRACING_FIXTURE_H
#define XK_TESTS_REMOTE_CONTROL_TRACING_FIXTURE_H

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cs_control.h"
#include "trace.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "xk_config.h"

namespace xk::test {

// Sets the early-trace mask of the control segment, so that this process traces, and clears it
// again at the end of the scope.
class TracingOn {
 public:
  TracingOn() {
    mkdir(XK_DATA_ROOT "/trace", 0770);
    if (xtrAccessTraceControl() == 0) setEarlyMask(1);
  }
  ~TracingOn() { setEarlyMask(0); }
  TracingOn(const TracingOn&) = delete;
  TracingOn& operator=(const TracingOn&) = delete;

 private:
  static void setEarlyMask(uint32_t mask) {
    auto* segment = static_cast<xtrControlSegment*>(CSCtrl->xihTraceSegment);
    if (segment == nullptr) return;
    segment->earlyMask = mask;
    xtrEstablishTraceStatus();
  }
};

// Whether a first-failure report under the data root holds the text.
inline bool reportsHold(const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(XK_DATA_ROOT, ec)) {
    if (f.path().extension() != ".FDC") continue;
    std::ifstream in(f.path());
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) return true;
  }
  return false;
}

inline constexpr char kTerminationReportTitle[] = "Warning : Channel Process Termination Detected";

}  // namespace xk::test

#endif
