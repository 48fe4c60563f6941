/*
 * Wraps the body of a native method in tracing and error handling, so that a thrown ArgumentError
 * or NativeError becomes a completion code and reason in the Java holders instead of unwinding
 * into the virtual machine.
 */
#include "native_call.h"

#include "internal_error.h"
#include "xkrc.h"

namespace xkbind {

void NativeCall::run(bool writesCodes, jobject compCode, jobject reason,
                     const std::function<void(NativeCall&)>& body) {
  try {
    pint_.emplace(env_);
    trace_.emplace(env_);
    trace_->UpdateTraceFlag();
    trace_->entry(kSessionClassText, method_);
    try {
      body(*this);
    } catch (const ArgumentError& e) {
      codes("CompCode: ", XKCC_FAILED, e.reason, compCode, reason);
    }
    trace_->exit(kSessionClassText, method_);
  } catch (const NativeError& e) {
    // The failure may come from building pint_ or trace_ themselves, so each is used only if it
    // exists.
    if (writesCodes && pint_) codesUntraced(e.compCode, e.reason, compCode, reason);
    if (trace_) trace_->exit(kSessionClassText, method_);
  }
  // Comes last, so it also clears what the holder writes above may have raised.
  env_->ExceptionClear();
}

void NativeCall::codes(const char* compCodeText, jint cc, jint rc, jobject compCode,
                       jobject reason) {
  trace_->trace(kTraceLevel, kSessionClassText, compCodeText, cc);
  trace_->trace(kTraceLevel, kSessionClassText, "Reason:", rc);
  codesUntraced(cc, rc, compCode, reason);
}

void NativeCall::codesUntraced(jint cc, jint rc, jobject compCode, jobject reason) {
  pint_->set(compCode, cc);
  pint_->set(reason, rc);
}

}  // namespace xkbind
