// The Java int holder com/vyr/xk/Pint (field "x"): handles, lengths, completion codes and
// reasons that a native gives back.
#ifndef XK_XKBIND_NATIVE_PINT_H
#define XK_XKBIND_NATIVE_PINT_H

#include <jni.h>

namespace xkbind {

class NativePint {
 public:
  // A missing class is internal error 102, a missing field 103.
  explicit NativePint(JNIEnv* env);
  // A null holder reads as 0 and is not written.
  jint get(jobject pint) const;
  void set(jobject pint, jint value) const;

 private:
  JNIEnv* env_;
  jfieldID x_;
};

}  // namespace xkbind

#endif
