#include "pinned_array.h"

#include "internal_error.h"
#include "jni_fields.h"
#include "native_trace.h"
#include "xkrc.h"

namespace xkbind {

bool fitsArray(JNIEnv* env, jint length, jarray array) {
  return length >= 0 && length <= ArrayLength(env, array);
}

jobject RequireObject(JNIEnv* env, jobject obj) {
  if (!obj) DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kClassNotFound, "null object");
  return obj;
}

PinnedBytes::PinnedBytes(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
  if (!array) return;
  elements_ = env->GetByteArrayElements(array, nullptr);
  if (!elements_) {
    env->ExceptionClear();
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kFieldNotFound, "byte array elements");
  }
  if (env->GetArrayLength(array) > 0)
    NativeTrace(env).trace(kTraceLevel, kSessionClassText, "Byte 0", elements_[0]);
}

PinnedBytes::~PinnedBytes() {
  if (elements_) env_->ReleaseByteArrayElements(array_, elements_, JNI_ABORT);
}

void PinnedBytes::copyBack(jint length) {
  if (elements_ && length > 0) env_->SetByteArrayRegion(array_, 0, length, elements_);
}

PinnedInts::PinnedInts(JNIEnv* env, jintArray array) : env_(env), array_(array) {
  if (!array) return;
  elements_ = env->GetIntArrayElements(array, nullptr);
  if (!elements_) {
    env->ExceptionClear();
    DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kFieldNotFound, "int array elements");
  }
}

PinnedInts::~PinnedInts() {
  if (elements_) env_->ReleaseIntArrayElements(array_, elements_, JNI_ABORT);
}

void PinnedInts::copyBack(jint count) {
  if (elements_ && count > 0) env_->SetIntArrayRegion(array_, 0, count, elements_);
}

}  // namespace xkbind
