// The object descriptor between its Java object and XKOD, with the object and response
// records of a distribution list.
#ifndef XK_XKBIND_NATIVE_OD_H
#define XK_XKBIND_NATIVE_OD_H

#include <jni.h>

#include <vector>

#include "local_ref.h"
#include "xkc.h"

namespace xkbind {

// One object record from its Java element.
class NativeXKOR {
 public:
  NativeXKOR(JNIEnv* env, jobject element);
  void Initialise(XKOR& record);

 private:
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  jfieldID objectName_, objectQMgrName_;
};

// One response record into its Java element.
class NativeXKRR {
 public:
  NativeXKRR(JNIEnv* env, jobject element);
  void SetJavaXKRR(const XKRR& record);

 private:
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  jfieldID completionCode_, reason_;
};

// Writes each response record into the matching element of the Java array (null elements
// skipped); the array holds at least count elements.
void SetJavaResponses(JNIEnv* env, jobjectArray elements, const XKRR* records, jint count);

class NativeXKOD {
 public:
  NativeXKOD(JNIEnv* env, jobject od);
  // Fills the whole record. Record arrays shorter than the record count, or a null object
  // record, throw ArgumentError (2155, 2156).
  void Initialise(XKOD& od);
  void SetJavaXKOD(const XKOD& od);

 private:
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  jint version_;
  jint count_ = 0;
  jfieldID objectType_, objectName_, objectQMgrName_, dynamicQName_, alternateUserId_;
  jfieldID known_ = nullptr, unknown_ = nullptr, invalid_ = nullptr, objectRecords_ = nullptr,
           responseRecords_ = nullptr;
  std::vector<XKOR> objects_;
  std::vector<XKRR> responses_;
};

}  // namespace xkbind

#endif
