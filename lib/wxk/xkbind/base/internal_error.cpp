#include "internal_error.h"

#include "local_ref.h"

namespace xkbind {

void DoException(JNIEnv* env, int32_t compCode, int32_t reason, int32_t location,
                 const std::string& text) {
  // A failed lookup leaves its own error pending; no JNI call but the exception calls may run
  // while one is.
  env->ExceptionClear();
  LocalRef<jclass> cls(env, env->FindClass("com/vyr/xkservices/XKInternalException"));
  if (!cls) {
    env->ExceptionClear();
    throw NativeError{compCode, reason};
  }
  jmethodID log =
      env->GetStaticMethodID(cls.get(), "logXKInternalException", "(ILjava/lang/String;)V");
  if (!log) {
    env->ExceptionClear();
    throw NativeError{compCode, reason};
  }
  LocalRef<jstring> message(env, env->NewStringUTF(text.c_str()));
  if (message) env->CallStaticVoidMethod(cls.get(), log, jint(location), message.get());
  env->ExceptionClear();
  throw NativeError{compCode, reason};
}

}  // namespace xkbind
