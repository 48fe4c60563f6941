// A JNI local reference that is deleted when it goes out of scope, so that loops over record
// arrays and the many fields of a descriptor never pile references up in the native's frame.
#ifndef XK_XKBIND_LOCAL_REF_H
#define XK_XKBIND_LOCAL_REF_H

#include <jni.h>

namespace xkbind {

template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(other.ref_) { other.ref_ = nullptr; }
  ~LocalRef() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }
  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

}  // namespace xkbind

#endif
