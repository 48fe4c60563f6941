// The get-message options between their Java object and XKGMO.
#ifndef XK_XKBIND_NATIVE_GMO_H
#define XK_XKBIND_NATIVE_GMO_H

#include <jni.h>

#include "local_ref.h"
#include "xkc.h"

namespace xkbind {

// Holds the Java object by the caller's reference, without taking one of its own, so an instance
// must not outlive that reference.
class NativeXKGMO {
 public:
  NativeXKGMO(JNIEnv* env, jobject gmo);
  void Initialise(XKGMO& gmo);
  void SetJavaXKGMO(const XKGMO& gmo);

 private:
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  // Read once by the constructor; decides whether the identifiers that start as null below were
  // looked up.
  jint version_;
  jfieldID options_, waitInterval_, resolvedQueueName_;
  jfieldID matchOptions_ = nullptr, groupStatus_ = nullptr, segmentStatus_ = nullptr,
           segmentation_ = nullptr;
};

}  // namespace xkbind

#endif
