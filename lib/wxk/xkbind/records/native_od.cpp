/*
 * Moves an object descriptor, with its lists of object and response records, between Java and C.
 * Initialise builds contiguous C arrays in two member vectors and puts their addresses into the
 * record, so the NativeXKOD instance must stay alive, without another Initialise, until the record
 * is no longer used and SetJavaXKOD has run. SetJavaXKOD copies names, counts and response records
 * back to Java. NativeXKOR and NativeXKRR each handle one array element for these two steps.
 */
#include "native_od.h"

#include <cstring>

#include "internal_error.h"
#include "jni_fields.h"

namespace xkbind {

namespace {
constexpr const char* kString = "Ljava/lang/String;";
}  // namespace

NativeXKOR::NativeXKOR(JNIEnv* env, jobject element)
    : env_(env), obj_(element), cls_(env, env->GetObjectClass(element)) {
  objectName_ = GetFieldID(env, cls_.get(), "objectName", kString);
  objectQMgrName_ = GetFieldID(env, cls_.get(), "objectQMgrName", kString);
}

void NativeXKOR::Initialise(XKOR& record) {
  // Needed because CopyStringField leaves the destination alone for a null name; such a name then
  // goes out as zero bytes.
  std::memset(&record, 0, sizeof record);
  CopyStringField(env_, obj_, objectName_, record.objectName, XK_Q_NAME_LENGTH);
  CopyStringField(env_, obj_, objectQMgrName_, record.objectQMgrName, XK_Q_MGR_NAME_LENGTH);
}

NativeXKRR::NativeXKRR(JNIEnv* env, jobject element)
    : env_(env), obj_(element), cls_(env, env->GetObjectClass(element)) {
  completionCode_ = GetFieldID(env, cls_.get(), "completionCode", "I");
  reason_ = GetFieldID(env, cls_.get(), "reason", "I");
}

void NativeXKRR::SetJavaXKRR(const XKRR& record) {
  SetIntField(env_, record.completionCode, obj_, completionCode_);
  SetIntField(env_, record.reason, obj_, reason_);
}

void SetJavaResponses(JNIEnv* env, jobjectArray elements, const XKRR* records, jint count) {
  for (jint i = 0; i < count; ++i) {
    LocalRef<jobject> element(env, env->GetObjectArrayElement(elements, i));
    // The temporary looks the two fields up anew for each element and is destroyed, with its class
    // reference, at the end of the statement.
    if (element) NativeXKRR(env, element.get()).SetJavaXKRR(records[i]);
  }
}

NativeXKOD::NativeXKOD(JNIEnv* env, jobject od)
    : env_(env), obj_(od), cls_(env, env->GetObjectClass(od)) {
  jclass c = cls_.get();
  version_ = GetIntField(env, od, GetFieldID(env, c, "Version", "I"));
  objectType_ = GetFieldID(env, c, "ObjectType", "I");
  objectName_ = GetFieldID(env, c, "ObjectName", kString);
  objectQMgrName_ = GetFieldID(env, c, "ObjectQMgrName", kString);
  dynamicQName_ = GetFieldID(env, c, "DynamicQName", kString);
  alternateUserId_ = GetFieldID(env, c, "AlternateUserId", kString);
  if (version_ >= XKOD_VERSION_2) {
    // The count is taken once here, while the arrays are read in Initialise, which is why their
    // lengths are checked against it there.
    count_ = CallIntMethod(env, od, GetMethodID(env, c, "GetNumberofRecords", "()I"),
                           "GetNumberofRecords");
    known_ = GetFieldID(env, c, "KnownDestCount", "I");
    unknown_ = GetFieldID(env, c, "UnknownDestCount", "I");
    invalid_ = GetFieldID(env, c, "InvalidDestCount", "I");
    objectRecords_ = GetFieldID(env, c, "objectRecords", "[Lcom/vyr/xk/XKObjectRecord;");
    responseRecords_ = GetFieldID(env, c, "responseRecords", "[Lcom/vyr/xk/XKResponseRecord;");
  }
}

void NativeXKOD::Initialise(XKOD& od) {
  std::memset(&od, 0, sizeof od);
  std::memcpy(od.EyeCatcher, XKOD_STRUC_ID, 4);
  od.Version = version_;
  od.ObjectType = GetIntField(env_, obj_, objectType_);
  CopyStringField(env_, obj_, objectName_, od.ObjectName, XK_Q_NAME_LENGTH);
  CopyStringField(env_, obj_, objectQMgrName_, od.ObjectQMgrName, XK_Q_MGR_NAME_LENGTH);
  CopyStringField(env_, obj_, dynamicQName_, od.DynamicQName, XK_Q_NAME_LENGTH);
  CopyStringField(env_, obj_, alternateUserId_, od.AlternateUserId, XK_USER_ID_LENGTH);
  if (version_ < XKOD_VERSION_2) return;
  od.RecsPresent = count_;
  if (count_ <= 0) return;
  LocalRef<jobjectArray> objects(env_,
                                 static_cast<jobjectArray>(env_->GetObjectField(obj_, objectRecords_)));
  LocalRef<jobjectArray> responses(
      env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, responseRecords_)));
  // A null array has length 0 and fails this test too. With a count of 3, an array of 2 is
  // refused, while one of 5 is accepted and its first 3 elements are used.
  if (ArrayLength(env_, objects.get()) < count_) throw ArgumentError{XKRC_OBJECT_RECORDS_ERROR};
  // Unlike the object records, a null response array is allowed; only one that is present but too
  // short is refused.
  if (responses && ArrayLength(env_, responses.get()) < count_)
    throw ArgumentError{XKRC_RESPONSE_RECORDS_ERROR};
  // Sized in full before the loop, so the elements do not move and the address stored below stays
  // valid.
  objects_.assign(size_t(count_), XKOR{});
  for (jint i = 0; i < count_; ++i) {
    LocalRef<jobject> element(env_, env_->GetObjectArrayElement(objects.get(), i));
    if (!element) throw ArgumentError{XKRC_OBJECT_RECORDS_ERROR};
    NativeXKOR(env_, element.get()).Initialise(objects_[size_t(i)]);
  }
  od.ObjectRecPtr = objects_.data();
  // Without a Java array for them the replies have nowhere to go: none are asked for.
  if (responses) {
    responses_.assign(size_t(count_), XKRR{});
    od.ResponseRecPtr = responses_.data();
  }
}

void NativeXKOD::SetJavaXKOD(const XKOD& od) {
  SetStringField(env_, od.ObjectName, XK_Q_NAME_LENGTH, obj_, objectName_);
  SetStringField(env_, od.ObjectQMgrName, XK_Q_MGR_NAME_LENGTH, obj_, objectQMgrName_);
  if (version_ < XKOD_VERSION_2) return;
  SetIntField(env_, od.InvalidDestCount, obj_, invalid_);
  SetIntField(env_, od.UnknownDestCount, obj_, unknown_);
  SetIntField(env_, od.KnownDestCount, obj_, known_);
  // With a positive count, a null response pointer means Initialise found no Java array for the
  // replies.
  if (od.RecsPresent <= 0 || !od.ResponseRecPtr) return;
  LocalRef<jobjectArray> responses(
      env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, responseRecords_)));
  // The array is fetched anew, so its length is tested again; a null or shorter one is passed over
  // without an error.
  if (ArrayLength(env_, responses.get()) >= od.RecsPresent)
    SetJavaResponses(env_, responses.get(), od.ResponseRecPtr, od.RecsPresent);
}

}  // namespace xkbind
