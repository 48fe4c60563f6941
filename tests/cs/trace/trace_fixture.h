// Tracing switched on through the real control segment: the services started for a private
// subpool, the trace directory made, and the segment's early-trace mask set.
#ifndef XK_TESTS_CS_TRACE_FIXTURE_H
#define XK_TESTS_CS_TRACE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cs/child_process.h"
#include "cs_control.h"
#include "signal_monitor.h"
#include "startup.h"
#include "thread_block.h"
#include "trace.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "trace_reader.h"
#include "xk_config.h"

namespace xktest {

inline std::string traceFilePath() {
  return XK_DATA_ROOT "/trace/VDX" + std::to_string(getpid()) + ".TRC";
}

inline xtrControlSegment* controlSegment() {
  return static_cast<xtrControlSegment*>(CSCtrl->xihTraceSegment);
}

// Sets the early-trace mask and brings this process and thread up to date.
inline void traceWithMask(uint32_t mask) {
  controlSegment()->earlyMask = mask;
  xtrEstablishTraceStatus();
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareDataRoot();
    mkdir(XK_DATA_ROOT "/trace", 0770);
    ASSERT_EQ(xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr), 0u);
    // The signal monitor traces texts of its own whenever it runs; the cases count the records
    // of this thread, so no other thread may write into the file.
    xehStopAsySignalMonitor();
    ASSERT_NE(xihQueryThreadEntry(), nullptr);
    ASSERT_EQ(xtrAccessTraceControl(), 0u);
  }
  void TearDown() override {
    if (CSCtrl != nullptr && CSCtrl->xihTraceSegment != nullptr) traceWithMask(0);
    xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  }
  // The records written since the start, without the start-up records.
  std::vector<TraceRecord> recordsOfType(uint8_t type) {
    std::vector<TraceRecord> out;
    for (auto& r : readTrace(traceFilePath()).records)
      if (r.type() == type) out.push_back(r);
    return out;
  }
};

}  // namespace xktest

#endif
