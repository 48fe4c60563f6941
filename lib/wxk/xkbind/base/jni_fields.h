// Checked access to the Java side's classes, fields and methods. Every failed lookup traces,
// goes through DoException (internal error 102, 103 or 104) and throws NativeError, so no
// caller ever continues with a pending Java exception.
#ifndef XK_XKBIND_JNI_FIELDS_H
#define XK_XKBIND_JNI_FIELDS_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace xkbind {

jclass FindClass(JNIEnv* env, const char* name);  // a local reference
jfieldID GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* signature);
jmethodID GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature);
jmethodID GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature);
// An int method of the object; one that throws is internal error 104.
jint CallIntMethod(JNIEnv* env, jobject obj, jmethodID method, const char* name);

jint GetIntField(JNIEnv* env, jobject obj, jfieldID field);
void SetIntField(JNIEnv* env, jint value, jobject obj, jfieldID field);
void SetCharField(JNIEnv* env, char value, jobject obj, jfieldID field);

// The string field's characters into a fixed field of width bytes: a shorter string with its
// NUL (the rest stays as it was, zero), a longer one cut at the width without a terminator.
// A null field leaves the destination alone.
void CopyStringField(JNIEnv* env, jobject obj, jfieldID field, char* destination, size_t width);
// The byte-array field into a fixed field: min(array length, width) bytes.
void CopyByteArrayField(JNIEnv* env, jobject obj, jfieldID field, uint8_t* destination,
                        size_t width);
// A fixed-width field becomes a Java string: its bytes up to the first NUL, trailing blanks
// kept. Longer than 99 bytes is internal error 103.
void SetStringField(JNIEnv* env, const char* characters, size_t length, jobject obj,
                    jfieldID field);
void SetByteArrayField(JNIEnv* env, const uint8_t* bytes, size_t length, jobject obj,
                       jfieldID field);

// The record field's text as a Java string (a local reference): the bytes as they stand when
// they are well-formed, otherwise each byte as one character, so that no record content can
// reach the virtual machine as malformed text.
jstring JavaString(JNIEnv* env, const char* bytes, size_t length);

// The length of a Java array; 0 for a null one.
jsize ArrayLength(JNIEnv* env, jarray array);

}  // namespace xkbind

#endif
