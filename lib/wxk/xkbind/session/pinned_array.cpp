/*
 * Gives native code the elements of Java byte and int arrays, with overloads of pin, unpin and
 * store hiding the type-specific JNI calls behind one template.
 */
#include "pinned_array.h"

#include "internal_error.h"
#include "jni_fields.h"
#include "native_trace.h"
#include "xkrc.h"

namespace xkbind {

namespace {

jbyte* pin(JNIEnv* env, jbyteArray a) { return env->GetByteArrayElements(a, nullptr); }
jint* pin(JNIEnv* env, jintArray a) { return env->GetIntArrayElements(a, nullptr); }
// The virtual machine may hand out a copy instead of the array's own storage. JNI_ABORT drops that
// copy, so results are sure to reach Java only through store.
void unpin(JNIEnv* env, jbyteArray a, jbyte* e) { env->ReleaseByteArrayElements(a, e, JNI_ABORT); }
void unpin(JNIEnv* env, jintArray a, jint* e) { env->ReleaseIntArrayElements(a, e, JNI_ABORT); }
void store(JNIEnv* env, jbyteArray a, jint n, const jbyte* e) { env->SetByteArrayRegion(a, 0, n, e); }
void store(JNIEnv* env, jintArray a, jint n, const jint* e) { env->SetIntArrayRegion(a, 0, n, e); }

}  // namespace

bool fitsArray(JNIEnv* env, jint length, jarray array) {
  return length >= 0 && length <= ArrayLength(env, array);
}

jobject RequireObject(JNIEnv* env, jobject obj) {
  if (!obj) DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kClassNotFound, "null object");
  return obj;
}

template <typename Array, typename Element>
PinnedArray<Array, Element>::PinnedArray(JNIEnv* env, Array array) : env_(env), array_(array) {
  if (!array) return;
  elements_ = pin(env, array);
  if (!elements_) {
    env->ExceptionClear();
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kFieldNotFound, "array elements");
  }
  // An empty array has no element 0 to trace.
  if (env->GetArrayLength(array) > 0)
    NativeTrace(env).trace(kTraceLevel, kSessionClassText, "Byte 0", int32_t(elements_[0]));
}

template <typename Array, typename Element>
PinnedArray<Array, Element>::~PinnedArray() {
  if (elements_) unpin(env_, array_, elements_);
}

template <typename Array, typename Element>
void PinnedArray<Array, Element>::copyBack(jint count) {
  if (elements_ && count > 0) store(env_, array_, count, elements_);
}

// The template bodies live in this .cpp, so other sources link only against these two
// instantiations. Another element type needs its own line here and its own pin, unpin and store.
template class PinnedArray<jbyteArray, jbyte>;
template class PinnedArray<jintArray, jint>;

}  // namespace xkbind
