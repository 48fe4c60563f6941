// Probing a caller's range under the thread's pointer-check recovery point.
#include "pointer_check.h"

#include <setjmp.h>

#include <cstdint>

#include "return_codes.h"
#include "signals.h"
#include "thread_block.h"
#include "trace.h"

namespace {

constexpr uint32_t kLongestRange = 0x7FFFFFFFu;
constexpr uintptr_t kProbeStride = 0x20000;  // one byte per 128 KB between the ends

// Touches one byte. The write-back is an atomic OR with 0, so a byte that another thread
// changes at the same moment keeps that thread's value.
__attribute__((no_sanitize("address", "undefined"))) inline void touch(uintptr_t at, bool write) {
  auto* p = reinterpret_cast<unsigned char*>(at);
  if (write) __atomic_fetch_or(p, 0, __ATOMIC_RELAXED);
  else (void)*static_cast<volatile unsigned char*>(p);
}

// Kept out of line so that every access happens between the arming and the disarming.
__attribute__((noinline, no_sanitize("address", "undefined"))) void probeRange(
    uintptr_t first, uintptr_t last, bool write) {
  touch(first, write);
  for (uintptr_t at = first + kProbeStride; at < last && at > first; at += kProbeStride)
    touch(at, write);
  touch(last, write);
}

}  // namespace

extern "C" xecReturnCode xcsCheckPointer(const void* address, uint32_t length, uint16_t options) {
  xk::FunctionTrace trace(xk::fn::xcsCheckPointer);
  const auto first = reinterpret_cast<uintptr_t>(address);
  if (length == 0 || length > kLongestRange || first + (length - 1) < first)
    return trace.exit(xecS_I_ACCESS_DENIED);
  XIHT* t = xihQueryThreadEntry();
  // Without a thread block no fault could be caught: nothing is probed.
  if (t == nullptr) return trace.exit(xecS_I_ACCESS_DENIED);
  const bool write = (options & 0x6u) != 0;
  const uint32_t mode = t->xihRecoveryMode;
  volatile xecReturnCode rc = 0;
  // Saved without the signal mask (no system call per check): the handler releases the
  // signal before it jumps back here.
  if (sigsetjmp(t->xihRecoveryJump[0], 0) != 0) {
    rc = xecS_I_ACCESS_DENIED;
  } else {
    t->xihRecoveryMode = xihRECOVERY_CHECK_POINTER;
    __atomic_store_n(&t->xihRecoveryArmed, 1u, __ATOMIC_SEQ_CST);
    probeRange(first, first + (length - 1), write);
  }
  __atomic_store_n(&t->xihRecoveryArmed, 0u, __ATOMIC_SEQ_CST);
  t->xihRecoveryMode = mode;
  return trace.exit(rc);
}
