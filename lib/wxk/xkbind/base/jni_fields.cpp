/*
 * Wraps JNI lookups and field access for native code that works with fixed-width character and
 * byte fields. A lookup that fails does not return null: it goes through DoException, which throws
 * NativeError, so callers use the ids and classes unchecked. Copies out of Java leave the native
 * buffer untouched when the Java field is null. Text going into Java passes through JavaString,
 * which chooses how to read the bytes.
 */
#include "jni_fields.h"

#include <cstring>
#include <string>
#include <vector>

#include "internal_error.h"
#include "local_ref.h"
#include "native_trace.h"
#include "xkrc.h"

namespace xkbind {

namespace {

// The pending lookup error is cleared before tracing, because the trace is handed the same
// environment and ordinary JNI calls may not run while an exception is pending.
[[noreturn]] void lookupFailed(JNIEnv* env, int32_t location, const char* what, const char* name) {
  env->ExceptionClear();
  NativeTrace(env).trace(kSessionClassText, (std::string(what) + name).c_str());
  DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, location, name);
}

// Modified UTF-8 as the virtual machine reads it: one- to three-byte sequences, no NUL.
bool wellFormed(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    // An extra of 3 marks a stray continuation byte or a four-byte lead, neither of which this
    // encoding has. The length test catches a sequence cut off at the end: 0xC3 as the last byte
    // needs one more, so i + 1 reaches n.
    if (b == 0 || extra == 3 || i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// The class comes back as a local reference, valid only in this thread and until the native
// returns or deletes it.
jclass FindClass(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (!cls) {
    env->ExceptionClear();
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kClassNotFound, name);
  }
  return cls;
}

jfieldID GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jfieldID id = env->GetFieldID(cls, name, signature);
  if (!id) lookupFailed(env, kFieldNotFound, "***********Cant find Field ", name);
  return id;
}

jmethodID GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID id = env->GetMethodID(cls, name, signature);
  if (!id) lookupFailed(env, kMethodNotFound, "***********Cant find Method ", name);
  return id;
}

jmethodID GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID id = env->GetStaticMethodID(cls, name, signature);
  if (!id) lookupFailed(env, kMethodNotFound, "***********Cant find Method ", name);
  return id;
}

jint CallIntMethod(JNIEnv* env, jobject obj, jmethodID method, const char* name) {
  jint value = env->CallIntMethod(obj, method);
  // The value means nothing if the Java method threw, so the check comes before it is returned.
  if (env->ExceptionCheck())
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kMethodNotFound, name);
  return value;
}

jint GetIntField(JNIEnv* env, jobject obj, jfieldID field) {
  jint value = env->GetIntField(obj, field);
  NativeTrace(env).trace(kSessionClassText, ("Int field: " + std::to_string(value)).c_str());
  return value;
}

void SetIntField(JNIEnv* env, jint value, jobject obj, jfieldID field) {
  env->SetIntField(obj, field, value);
}

void SetCharField(JNIEnv* env, char value, jobject obj, jfieldID field) {
  // Going through unsigned char keeps byte 0xE9 as 0x00E9; where char is signed, a direct cast
  // would give 0xFFE9.
  env->SetCharField(obj, field, jchar(static_cast<unsigned char>(value)));
}

void CopyStringField(JNIEnv* env, jobject obj, jfieldID field, char* destination, size_t width) {
  NativeTrace trace(env);
  LocalRef<jstring> s(env, static_cast<jstring>(env->GetObjectField(obj, field)));
  if (!s) {
    trace.trace(kSessionClassText, "Cant find fieldValue");
    return;
  }
  const char* chars = env->GetStringUTFChars(s.get(), nullptr);
  if (!chars) {
    env->ExceptionClear();
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kFieldNotFound, "string characters");
  }
  trace.trace(kSessionClassText, (std::string("GetStringField ") + chars).c_str());
  size_t n = std::strlen(chars);
  // A string shorter than width takes its NUL along, and the bytes after that keep their old
  // content. One of width bytes or more is cut to width and gets no NUL, so readers must go by the
  // width. The count is in encoded bytes, not characters.
  std::memcpy(destination, chars, n < width ? n + 1 : width);
  env->ReleaseStringUTFChars(s.get(), chars);
}

void CopyByteArrayField(JNIEnv* env, jobject obj, jfieldID field, uint8_t* destination,
                        size_t width) {
  LocalRef<jbyteArray> a(env, static_cast<jbyteArray>(env->GetObjectField(obj, field)));
  if (!a) {
    NativeTrace(env).trace(kSessionClassText, "Cant find fieldValue");
    return;
  }
  size_t n = size_t(env->GetArrayLength(a.get()));
  // A shorter Java array fills only the front of the destination; a longer one is cut.
  env->GetByteArrayRegion(a.get(), 0, jsize(n < width ? n : width),
                          reinterpret_cast<jbyte*>(destination));
  NativeTrace trace(env);
  for (size_t i = 0; i < 3 && i < n && i < width; ++i)
    trace.trace(kTraceLevel, kSessionClassText, ("Byte " + std::to_string(i)).c_str(),
                destination[i]);
}

void SetStringField(JNIEnv* env, const char* characters, size_t length, jobject obj,
                    jfieldID field) {
  NativeTrace trace(env);
  // The limit applies to the length passed in, even if a NUL ends the text sooner.
  if (length > 99) {
    trace.trace(kSessionClassText, " ***********Field length too long");
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kFieldNotFound, "Field length too long");
  }
  // A fixed-width field that is full has no NUL, so the search is bounded by length and the whole
  // field is then taken.
  const void* nul = std::memchr(characters, 0, length);
  size_t n = nul ? size_t(static_cast<const char*>(nul) - characters) : length;
  LocalRef<jstring> s(env, JavaString(env, characters, n));
  if (trace.on()) trace.trace(kSessionClassText, ("Value:" + std::string(characters, n)).c_str());
  if (field) env->SetObjectField(obj, field, s.get());
}

void SetByteArrayField(JNIEnv* env, const uint8_t* bytes, size_t length, jobject obj,
                       jfieldID field) {
  LocalRef<jbyteArray> a(env, env->NewByteArray(jsize(length)));
  if (!a) {
    // When no array can be made, the Java field keeps its former value and the caller gets no sign
    // of it.
    env->ExceptionClear();
    return;
  }
  env->SetByteArrayRegion(a.get(), 0, jsize(length), reinterpret_cast<const jbyte*>(bytes));
  env->SetObjectField(obj, field, a.get());
}

jstring JavaString(JNIEnv* env, const char* bytes, size_t length) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  if (wellFormed(p, length)) return env->NewStringUTF(std::string(bytes, length).c_str());
  // Other bytes are widened one to one, as in Latin-1, so a lone 0xE9 becomes U+00E9 and an
  // embedded NUL stays in the string.
  std::vector<jchar> wide(p, p + length);
  return env->NewString(wide.data(), jsize(length));
}

// JNI does not accept a null array here, so null counts as empty.
jsize ArrayLength(JNIEnv* env, jarray array) { return array ? env->GetArrayLength(array) : 0; }

}  // namespace xkbind
