// Java primitive arrays pinned for the length of one queuing call, released without copying
// back (what the call changed goes back explicitly, and only as far as the call's own count).
#ifndef XK_XKBIND_PINNED_ARRAY_H
#define XK_XKBIND_PINNED_ARRAY_H

#include <jni.h>

namespace xkbind {

// True when 0 <= length <= the array's length (a null array has none).
bool fitsArray(JNIEnv* env, jint length, jarray array);

// The object itself; a null one is internal error 102 (there is no class to look at).
jobject RequireObject(JNIEnv* env, jobject obj);

template <typename Array, typename Element>
class PinnedArray {
 public:
  // A null array pins nothing (get() is null). Elements the virtual machine cannot give are
  // internal error 103.
  PinnedArray(JNIEnv* env, Array array);
  ~PinnedArray();
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;
  Element* get() const { return elements_; }
  // The first count elements into the Java array.
  void copyBack(jint count);

 private:
  JNIEnv* env_;
  Array array_;
  Element* elements_ = nullptr;
};

using PinnedBytes = PinnedArray<jbyteArray, jbyte>;
using PinnedInts = PinnedArray<jintArray, jint>;

}  // namespace xkbind

#endif
