/*
 * Carries get-message options from a Java object into the C record before a call and the results
 * back afterwards. The constructor reads the object's version and looks up the field identifiers;
 * Initialise and SetJavaXKGMO then use them. The version 2 identifiers stay null for an older
 * object, so each use of them sits behind the same version test.
 */
#include "native_gmo.h"

#include <cstring>

#include "jni_fields.h"

namespace xkbind {

NativeXKGMO::NativeXKGMO(JNIEnv* env, jobject gmo)
    : env_(env), obj_(gmo), cls_(env, env->GetObjectClass(gmo)) {
  jclass c = cls_.get();
  version_ = CallIntMethod(env, gmo, GetMethodID(env, c, "getVersion", "()I"), "getVersion");
  options_ = GetFieldID(env, c, "options", "I");
  waitInterval_ = GetFieldID(env, c, "waitInterval", "I");
  resolvedQueueName_ = GetFieldID(env, c, "resolvedQueueName", "Ljava/lang/String;");
  if (version_ >= XKGMO_VERSION_2) {
    matchOptions_ = GetFieldID(env, c, "matchOptions", "I");
    groupStatus_ = GetFieldID(env, c, "groupStatus", "C");
    segmentStatus_ = GetFieldID(env, c, "segmentStatus", "C");
    segmentation_ = GetFieldID(env, c, "segmentation", "C");
  }
}

void NativeXKGMO::Initialise(XKGMO& gmo) {
  // Clearing first gives the fields not copied below, such as matchOptions for an object below
  // version 2, the value zero.
  std::memset(&gmo, 0, sizeof gmo);
  std::memcpy(gmo.eyeCatcher, XKGMO_STRUC_ID, 4);
  gmo.version = version_;
  gmo.options = GetIntField(env_, obj_, options_);
  gmo.waitInterval = GetIntField(env_, obj_, waitInterval_);
  if (version_ >= XKGMO_VERSION_2) gmo.matchOptions = GetIntField(env_, obj_, matchOptions_);
}

void NativeXKGMO::SetJavaXKGMO(const XKGMO& gmo) {
  SetStringField(env_, gmo.resolvedQueueName, XK_Q_NAME_LENGTH, obj_, resolvedQueueName_);
  if (version_ < XKGMO_VERSION_2) return;
  SetCharField(env_, gmo.groupStatus, obj_, groupStatus_);
  SetCharField(env_, gmo.segmentStatus, obj_, segmentStatus_);
  SetCharField(env_, gmo.segmentation, obj_, segmentation_);
}

}  // namespace xkbind
