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

class PinnedBytes {
 public:
  PinnedBytes(JNIEnv* env, jbyteArray array);
  ~PinnedBytes();
  PinnedBytes(const PinnedBytes&) = delete;
  PinnedBytes& operator=(const PinnedBytes&) = delete;
  jbyte* get() const { return elements_; }
  void copyBack(jint length);

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* elements_ = nullptr;
};

class PinnedInts {
 public:
  PinnedInts(JNIEnv* env, jintArray array);
  ~PinnedInts();
  PinnedInts(const PinnedInts&) = delete;
  PinnedInts& operator=(const PinnedInts&) = delete;
  jint* get() const { return elements_; }
  void copyBack(jint count);

 private:
  JNIEnv* env_;
  jintArray array_;
  jint* elements_ = nullptr;
};

}  // namespace xkbind

#endif
