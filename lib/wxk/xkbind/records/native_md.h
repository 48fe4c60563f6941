// The message descriptor between its Java object and XKMD.
#ifndef XK_XKBIND_NATIVE_MD_H
#define XK_XKBIND_NATIVE_MD_H

#include <jni.h>

#include "local_ref.h"
#include "xkc.h"

namespace xkbind {

class NativeXKMD {
 public:
  NativeXKMD(JNIEnv* env, jobject md);
  // A get fills only the fields a get selects by; a put fills them all.
  void InitialiseForGet(XKMD& md);
  void InitialiseForPut(XKMD& md);
  void SetJavaXKMD(const XKMD& md);

 private:
  void Initialise(XKMD& md);
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  jint version_;
  bool forGet_ = false;
  jfieldID report_, messageType_, expiry_, feedback_, encoding_, characterSet_, priority_,
      persistence_, backoutCount_, putApplicationType_, format_, replyToQueueName_,
      replyToQueueManagerName_, userId_, applicationIdData_, putApplicationName_, putDate_,
      putTime_, applicationOriginData_, messageId_, correlationId_, accountingToken_,
      putDateTime_;
  jmethodID getDateAndTime_;
  // version 2
  jfieldID groupId_ = nullptr, messageSequenceNumber_ = nullptr, offset_ = nullptr,
           messageFlags_ = nullptr, originalLength_ = nullptr;
};

}  // namespace xkbind

#endif
