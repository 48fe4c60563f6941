// The library's start of the common services, its trace records and its pointer checks.
#include "fjo_trace.h"

#include "pointer_check.h"
#include "startup.h"
#include "trace.h"

namespace {
std::once_flag csOnce;
std::atomic<bool> gbCSInitialised{false};
HSUBPOOL ghpoolFjo{};

void ensureCS() {
  if (!gbCSInitialised.load(std::memory_order_acquire)) FjoTrc::initialiseCS();
}
}  // namespace

void FjoTrc::initialiseCS() {
  std::call_once(csOnce, [] {
    // A failed start is neither reported nor retried: the checks then behave as the
    // services do without a subpool.
    xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, &ghpoolFjo);
    gbCSInitialised.store(true, std::memory_order_release);
  });
}

void FjoTrc::traceEntry(long component, long function) {
  ensureCS();
  xtr_FNC_entry(XTR_FUNCTION_ID(component, function), 0);
}

void FjoTrc::traceExit(long component, long function, long reason) {
  ensureCS();
  xtr_FNC_retcode(XTR_EXIT_ID(component, function), uint32_t(reason));
}

void FjoTrc::traceMessage(const char* text) {
  ensureCS();
  xtr_text(text);
}

bool FjoTrc::checkReadPointer(const void* address, const unsigned int length) {
  ensureCS();
  return xcsCheckPointer(address, length, xcsCP_READ) == 0;
}

bool FjoTrc::checkWritePointer(const void* address, const unsigned int length) {
  ensureCS();
  return xcsCheckPointer(address, length, xcsCP_WRITE) == 0;
}
