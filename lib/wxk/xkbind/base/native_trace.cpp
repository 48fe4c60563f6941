/*
 * Sends trace records to static methods of a Java class on behalf of native code. The first
 * constructor to succeed fills the process-wide class reference, method identifiers and flag under
 * a once-guard, so gTrace may be used only after a constructor has returned. The entry, exit and
 * trace calls test the flag first, turn their C strings into Java strings and then make the Java
 * call. An exception raised by that call is cleared, so tracing leaves none pending for the native
 * that traced.
 */
#include "native_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "internal_error.h"
#include "jni_fields.h"
#include "local_ref.h"
#include "xkrc.h"

namespace xkbind {

namespace {

struct TraceClass {
  // The global reference also keeps the class from being unloaded, which would make the method
  // identifiers below invalid.
  jclass cls = nullptr;  // global reference, kept for the life of the process
  jmethodID isOn = nullptr;
  jmethodID entry = nullptr;
  jmethodID exit = nullptr;
  jmethodID trace = nullptr;       // (String, String)
  jmethodID levelTrace = nullptr;  // (int, String, String)
};

std::once_flag gSetUpOnce;
TraceClass gTrace;
// Atomic because UpdateTraceFlag can store it on one thread while others test it.
std::atomic<bool> gOn{false};

void setUp(JNIEnv* env) {
  LocalRef<jclass> cls(env, env->FindClass("com/vyr/xkservices/Trace"));
  if (!cls)
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kClassNotFound,
                "com/vyr/xkservices/Trace");
  TraceClass t;
  t.isOn = GetStaticMethodID(env, cls.get(), "isOn", "()Z");
  t.entry = GetStaticMethodID(env, cls.get(), "entry", "(Ljava/lang/String;Ljava/lang/String;)V");
  t.exit = GetStaticMethodID(env, cls.get(), "exit", "(Ljava/lang/String;Ljava/lang/String;)V");
  t.trace = GetStaticMethodID(env, cls.get(), "trace", "(Ljava/lang/String;Ljava/lang/String;)V");
  t.levelTrace =
      GetStaticMethodID(env, cls.get(), "trace", "(ILjava/lang/String;Ljava/lang/String;)V");
  gOn = env->CallStaticBooleanMethod(cls.get(), t.isOn) == JNI_TRUE;
  if (env->ExceptionCheck())
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kMethodNotFound, "isOn");
  // Only when everything was found: a failed set-up is tried again and must leave nothing.
  t.cls = static_cast<jclass>(env->NewGlobalRef(cls.get()));
  // Copied as a whole once the local t is complete; call_once makes the write visible to each
  // thread that has passed the constructor.
  gTrace = t;
}

}  // namespace

NativeTrace::NativeTrace(JNIEnv* env) : env_(env) {
  std::call_once(gSetUpOnce, setUp, env);
}

void NativeTrace::UpdateTraceFlag() {
  jboolean on = env_->CallStaticBooleanMethod(gTrace.cls, gTrace.isOn);
  // After an exception the returned value means nothing, so the flag keeps its earlier state.
  if (env_->ExceptionCheck()) {
    env_->ExceptionClear();
    return;
  }
  gOn = on == JNI_TRUE;
}

bool NativeTrace::on() const { return gOn; }

void NativeTrace::callPair(jmethodID method, const char* first, const char* second) {
  LocalRef<jstring> a(env_, JavaString(env_, first, std::strlen(first)));
  LocalRef<jstring> b(env_, JavaString(env_, second, std::strlen(second)));
  if (a && b) env_->CallStaticVoidMethod(gTrace.cls, method, a.get(), b.get());
  // The trace never fails a call.
  env_->ExceptionClear();
}

void NativeTrace::entry(const char* classText, const char* method) {
  if (on()) callPair(gTrace.entry, classText, method);
}

void NativeTrace::exit(const char* classText, const char* method) {
  if (on()) callPair(gTrace.exit, classText, method);
}

void NativeTrace::trace(const char* classText, const char* text) {
  if (on()) callPair(gTrace.trace, classText, text);
}

void NativeTrace::trace(int32_t level, const char* classText, const char* text) {
  if (!on()) return;
  LocalRef<jstring> a(env_, JavaString(env_, classText, std::strlen(classText)));
  LocalRef<jstring> b(env_, JavaString(env_, text, std::strlen(text)));
  if (a && b) env_->CallStaticVoidMethod(gTrace.cls, gTrace.levelTrace, jint(level), a.get(), b.get());
  env_->ExceptionClear();
}

void NativeTrace::trace(int32_t level, const char* classText, const char* text, int32_t number) {
  if (!on()) return;
  char line[256];
  // Text and number share 255 characters plus the NUL; a longer line is cut at its end, so the
  // number is lost first.
  std::snprintf(line, sizeof line, "%s %d", text, int(number));
  trace(level, classText, line);
}

}  // namespace xkbind
