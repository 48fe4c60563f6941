// How the natives end early: a lookup the Java side cannot satisfy (reported to the Java side's
// internal-exception class first), or a Java length or count that its array does not bear.
#ifndef XK_XKBIND_INTERNAL_ERROR_H
#define XK_XKBIND_INTERNAL_ERROR_H

#include <jni.h>

#include <cstdint>
#include <string>

namespace xkbind {

// Locations told to the internal-exception class.
constexpr int32_t kClassNotFound = 102;
constexpr int32_t kFieldNotFound = 103;   // also a string too long for its field
constexpr int32_t kMethodNotFound = 104;  // also a Java method that threw

// Thrown after DoException reported the failure; the native catches it.
struct NativeError {
  int32_t compCode;
  int32_t reason;
};

// Thrown when a Java length or count does not fit the array it describes; the call fails with
// the reason before any queuing call.
struct ArgumentError {
  int32_t reason;
};

// Clears any pending Java exception, tells com/vyr/xkservices/XKInternalException (when the
// Java side has it) the location and text, and throws NativeError. Returns with no Java
// exception pending.
[[noreturn]] void DoException(JNIEnv* env, int32_t compCode, int32_t reason, int32_t location,
                              const std::string& text);

}  // namespace xkbind

#endif
