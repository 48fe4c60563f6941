// What every native does around its one queuing call: the int holder, the trace (entry and
// exit with the session class text), and the end of a call that fails before it is made.
#ifndef XK_XKBIND_NATIVE_CALL_H
#define XK_XKBIND_NATIVE_CALL_H

#include <jni.h>

#include <functional>
#include <optional>

#include "native_pint.h"
#include "native_trace.h"

namespace xkbind {

class NativeCall {
 public:
  NativeCall(JNIEnv* env, const char* method) : env_(env), method_(method) {}
  // Runs body between entry and exit. An internal error ends the call: when writesCodes, its
  // completion code and reason go to compCode and reason (2/2195); an argument error always
  // writes 2 and its reason. Returns with no Java exception pending.
  void run(bool writesCodes, jobject compCode, jobject reason,
           const std::function<void(NativeCall&)>& body);
  const NativePint& pint() const { return *pint_; }
  NativeTrace& trace() { return *trace_; }
  // Traces the codes at level 2 ("CompCode: " or "CompCode is ", and "Reason:") and writes
  // them into their holders.
  void codes(const char* compCodeText, jint cc, jint rc, jobject compCode, jobject reason);
  void codesUntraced(jint cc, jint rc, jobject compCode, jobject reason);
  JNIEnv* env() const { return env_; }
  const char* method() const { return method_; }

 private:
  JNIEnv* env_;
  const char* method_;
  std::optional<NativePint> pint_;
  std::optional<NativeTrace> trace_;
};

}  // namespace xkbind

#endif
