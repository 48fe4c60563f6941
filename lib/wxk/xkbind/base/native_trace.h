// The natives' trace through the Java side's com/vyr/xkservices/Trace. The class, its method
// identifiers and the trace flag are process-wide: set up once, by the first native that runs.
#ifndef XK_XKBIND_NATIVE_TRACE_H
#define XK_XKBIND_NATIVE_TRACE_H

#include <jni.h>

#include <cstdint>

namespace xkbind {

// Class text of every trace record of the natives.
inline constexpr const char* kSessionClassText = "com.vyr.xk.server_XKSESSION";
// Level of the natives' records.
constexpr int32_t kTraceLevel = 2;

class NativeTrace {
 public:
  // Sets the process-wide state up on first use: a missing class is internal error 102, a
  // missing method 104 (NativeError thrown; the next native tries again).
  explicit NativeTrace(JNIEnv* env);
  // Asks "isOn" again.
  void UpdateTraceFlag();
  bool on() const;
  // Each does nothing while the flag is off.
  void entry(const char* classText, const char* method);
  void exit(const char* classText, const char* method);
  void trace(const char* classText, const char* text);
  void trace(int32_t level, const char* classText, const char* text);
  void trace(int32_t level, const char* classText, const char* text, int32_t number);

 private:
  void callPair(jmethodID method, const char* first, const char* second);
  JNIEnv* env_;
};

}  // namespace xkbind

#endif
