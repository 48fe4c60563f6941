/*
 * Reads and writes the int field of a Java holder object, looking the field's identifier up once
 * at construction so that later calls skip the lookup.
 */
#include "native_pint.h"

#include "jni_fields.h"
#include "local_ref.h"

namespace xkbind {

NativePint::NativePint(JNIEnv* env) : env_(env) {
  LocalRef<jclass> cls(env, FindClass(env, "com/vyr/xk/Pint"));
  x_ = GetFieldID(env, cls.get(), "x", "I");
}

jint NativePint::get(jobject pint) const { return pint ? env_->GetIntField(pint, x_) : 0; }

void NativePint::set(jobject pint, jint value) const {
  if (pint) env_->SetIntField(pint, x_, value);
}

}  // namespace xkbind
