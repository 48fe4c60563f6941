/*
 * Brings up the library's services before the tests run, then lets tests switch tracing, read back
 * this process's trace file and make a chosen allocation fail. The trace switch writes through
 * CSCtrl, so it depends on the environment's SetUp having run. The allocation hook and its two
 * counters are shared by the whole process, so FailingAllocations objects must not overlap. The
 * remaining helpers fill messages and turn them into strings.
 */
#include "fjo_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cs/child_process.h"
#include "cs_control.h"
#include "fjo_storage.h"
#include "fjo_trace.h"
#include "trace.h"
#include "trace_control.h"
#include "trace_layouts.h"
#include "xk_config.h"

namespace fjotest {

namespace {

// The services come up through the library's own first use, on a prepared data root.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xktest::prepareDataRoot();
    mkdir(XK_DATA_ROOT "/trace", 0770);
    FjoTrc::initialiseCS();
    ASSERT_NE(CSCtrl, nullptr);
    ASSERT_EQ(xtrAccessTraceControl(), 0u);
  }
};
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

void setMask(uint32_t mask) {
  static_cast<xtrControlSegment*>(CSCtrl->xihTraceSegment)->earlyMask = mask;
  xtrEstablishTraceStatus();
}

std::atomic<long> allocations{0};
std::atomic<long> failingAt{0};
// The increment precedes the comparison, so numbering starts at 1: with failingAt at 2, the first
// call gives true, the second false and the third true again.
bool countAndFail(size_t) { return ++allocations != failingAt.load(); }

}  // namespace

void traceOn() { setMask(0x8000 | 0x4 | 0x8 | 0x10); }
void traceOff() { setMask(0); }

std::string traceFileBytes() {
  // The file is opened afresh on each call, and one that does not exist gives an empty string.
  std::ifstream in(XK_DATA_ROOT "/trace/VDX" + std::to_string(getpid()) + ".TRC", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool traceHolds(const std::string& text) { return traceFileBytes().find(text) != std::string::npos; }

FailingAllocations::FailingAllocations(long failAt) {
  allocations = 0;
  failingAt = failAt;
  fjo::setAllocationHook(countAndFail);
}
FailingAllocations::~FailingAllocations() { fjo::setAllocationHook(nullptr); }
long FailingAllocations::seen() const { return allocations.load(); }

void fill(FjoMessage& m, const std::string& bytes, const char* format) {
  m.clearMessage();
  m.write(unsigned(bytes.size()), bytes.data());
  m.setDataOffset(0);
  std::memcpy(m.descriptor().format, format, 8);
}

std::string contents(const FjoMessage& m) {
  return std::string(m.bufferPointer() != nullptr ? m.bufferPointer() : "", m.messageLength());
}

std::string remaining(const FjoMessage& m) {
  return std::string(m.dataPointer() != nullptr ? m.dataPointer() : "", m.dataLength());
}

}  // namespace fjotest
