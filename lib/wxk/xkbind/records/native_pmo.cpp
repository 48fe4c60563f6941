#include "native_pmo.h"

#include <cstring>

#include "internal_error.h"
#include "jni_fields.h"
#include "native_od.h"

namespace xkbind {

namespace {

constexpr const char* kBytes = "[B";

// The first element of the array, or null (also for a null array).
LocalRef<jobject> firstElement(JNIEnv* env, jobjectArray array) {
  return LocalRef<jobject>(
      env, ArrayLength(env, array) > 0 ? env->GetObjectArrayElement(array, 0) : nullptr);
}

}  // namespace

NativeXKPMR::NativeXKPMR(JNIEnv* env, jobject element, jint fields)
    : env_(env), obj_(element), cls_(env, env->GetObjectClass(element)), fields_(fields) {
  jclass c = cls_.get();
  if (fields & XKPMRF_MSG_ID) messageId_ = GetFieldID(env, c, "messageId", kBytes);
  if (fields & XKPMRF_CORREL_ID) correlationId_ = GetFieldID(env, c, "correlationId", kBytes);
  if (fields & XKPMRF_GROUP_ID) groupId_ = GetFieldID(env, c, "groupId", kBytes);
  if (fields & XKPMRF_FEEDBACK) feedback_ = GetFieldID(env, c, "feedback", "I");
  if (fields & XKPMRF_ACCOUNTING_TOKEN)
    accountingToken_ = GetFieldID(env, c, "accountingToken", kBytes);
}

size_t NativeXKPMR::getMemNeeded(jint fields) {
  size_t n = 0;
  if (fields & XKPMRF_MSG_ID) n += XK_MSG_ID_LENGTH;
  if (fields & XKPMRF_CORREL_ID) n += XK_CORREL_ID_LENGTH;
  if (fields & XKPMRF_GROUP_ID) n += XK_GROUP_ID_LENGTH;
  if (fields & XKPMRF_FEEDBACK) n += sizeof(int32_t);
  if (fields & XKPMRF_ACCOUNTING_TOKEN) n += XK_ACCOUNTING_TOKEN_LENGTH;
  return n;
}

void NativeXKPMR::Initialise(uint8_t* at) {
  if (messageId_) CopyByteArrayField(env_, obj_, messageId_, at, XK_MSG_ID_LENGTH), at += XK_MSG_ID_LENGTH;
  if (correlationId_)
    CopyByteArrayField(env_, obj_, correlationId_, at, XK_CORREL_ID_LENGTH), at += XK_CORREL_ID_LENGTH;
  if (groupId_) CopyByteArrayField(env_, obj_, groupId_, at, XK_GROUP_ID_LENGTH), at += XK_GROUP_ID_LENGTH;
  if (feedback_) {
    int32_t feedback = GetIntField(env_, obj_, feedback_);
    std::memcpy(at, &feedback, sizeof feedback);
    at += sizeof feedback;
  }
  if (accountingToken_)
    CopyByteArrayField(env_, obj_, accountingToken_, at, XK_ACCOUNTING_TOKEN_LENGTH);
}

void NativeXKPMR::SetJavaXKPMR(const uint8_t* at) {
  if (messageId_) SetByteArrayField(env_, at, XK_MSG_ID_LENGTH, obj_, messageId_), at += XK_MSG_ID_LENGTH;
  if (correlationId_)
    SetByteArrayField(env_, at, XK_CORREL_ID_LENGTH, obj_, correlationId_), at += XK_CORREL_ID_LENGTH;
  if (groupId_) SetByteArrayField(env_, at, XK_GROUP_ID_LENGTH, obj_, groupId_), at += XK_GROUP_ID_LENGTH;
  if (feedback_) {
    int32_t feedback;
    std::memcpy(&feedback, at, sizeof feedback);
    SetIntField(env_, feedback, obj_, feedback_);
    at += sizeof feedback;
  }
  if (accountingToken_) SetByteArrayField(env_, at, XK_ACCOUNTING_TOKEN_LENGTH, obj_, accountingToken_);
}

NativeXKPMO::NativeXKPMO(JNIEnv* env, jobject pmo)
    : env_(env), obj_(pmo), cls_(env, env->GetObjectClass(pmo)) {
  jclass c = cls_.get();
  version_ = GetIntField(env, pmo, GetFieldID(env, c, "version", "I"));
  options_ = GetFieldID(env, c, "options", "I");
  contextReferenceHandle_ = GetFieldID(env, c, "contextReferenceHandle", "I");
  known_ = GetFieldID(env, c, "knownDestCount", "I");
  unknown_ = GetFieldID(env, c, "unknownDestCount", "I");
  invalid_ = GetFieldID(env, c, "invalidDestCount", "I");
  resolvedQueueName_ = GetFieldID(env, c, "resolvedQueueName", "Ljava/lang/String;");
  resolvedQueueManagerName_ = GetFieldID(env, c, "resolvedQueueManagerName", "Ljava/lang/String;");
  if (version_ >= XKPMO_VERSION_2) {
    putMsgRecordFields_ = GetFieldID(env, c, "putMsgRecordFields", "I");
    getNumResponseRecords_ = GetMethodID(env, c, "getNumResponseRecords", "()I");
    putMessageRecords_ = GetFieldID(env, c, "putMessageRecords", "[Lcom/vyr/xk/XKMessageTracker;");
    responseRecords_ = GetFieldID(env, c, "responseRecords", "[Lcom/vyr/xk/XKResponseRecord;");
  }
}

void NativeXKPMO::Initialise(XKPMO& pmo) {
  std::memset(&pmo, 0, sizeof pmo);
  std::memcpy(pmo.eyeCatcher, XKPMO_STRUC_ID, 4);
  pmo.version = version_;
  pmo.options = GetIntField(env_, obj_, options_);
  pmo.contextReferenceHandle = GetIntField(env_, obj_, contextReferenceHandle_);
  if (version_ < XKPMO_VERSION_2) return;
  jint count = CallIntMethod(env_, obj_, getNumResponseRecords_, "getNumResponseRecords");
  jint fields = 0;
  if (count > 0) {
    LocalRef<jobjectArray> responses(
        env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, responseRecords_)));
    if (firstElement(env_, responses.get())) {
      if (ArrayLength(env_, responses.get()) < count)
        throw ArgumentError{XKRC_RESPONSE_RECORDS_ERROR};
      responses_.assign(size_t(count), XKRR{});
    }
    fields = GetIntField(env_, obj_, putMsgRecordFields_);
    LocalRef<jobjectArray> records(
        env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, putMessageRecords_)));
    if (fields != 0 && firstElement(env_, records.get())) {
      if (ArrayLength(env_, records.get()) < count) throw ArgumentError{XKRC_PUT_MSG_RECORDS_ERROR};
      size_t length = NativeXKPMR::getMemNeeded(fields);
      putRecords_.assign(size_t(count) * length, 0);
      for (jint i = 0; i < count; ++i) {
        LocalRef<jobject> element(env_, env_->GetObjectArrayElement(records.get(), i));
        if (element) NativeXKPMR(env_, element.get(), fields).Initialise(&putRecords_[size_t(i) * length]);
      }
    }
  }
  pmo.recsPresent = count;
  pmo.putMsgRecordFields = fields;
  pmo.putMsgRecPtr = putRecords_.empty() ? nullptr : putRecords_.data();
  pmo.responseRecPtr = responses_.empty() ? nullptr : responses_.data();
}

void NativeXKPMO::SetJavaXKPMO(const XKPMO& pmo) {
  SetStringField(env_, pmo.resolvedQueueName, XK_Q_NAME_LENGTH, obj_, resolvedQueueName_);
  SetStringField(env_, pmo.resolvedQueueManagerName, XK_Q_MGR_NAME_LENGTH, obj_,
                 resolvedQueueManagerName_);
  SetIntField(env_, pmo.knownDestCount, obj_, known_);
  SetIntField(env_, pmo.unknownDestCount, obj_, unknown_);
  SetIntField(env_, pmo.invalidDestCount, obj_, invalid_);
  if (version_ < XKPMO_VERSION_2 || pmo.recsPresent <= 0) return;
  if (pmo.responseRecPtr) {
    LocalRef<jobjectArray> responses(
        env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, responseRecords_)));
    if (ArrayLength(env_, responses.get()) >= pmo.recsPresent)
      SetJavaResponses(env_, responses.get(), pmo.responseRecPtr, pmo.recsPresent);
  }
  if (!pmo.putMsgRecPtr || pmo.putMsgRecordFields == 0) return;
  LocalRef<jobjectArray> records(
      env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, putMessageRecords_)));
  if (ArrayLength(env_, records.get()) < pmo.recsPresent) return;
  size_t length = NativeXKPMR::getMemNeeded(pmo.putMsgRecordFields);
  const auto* at = static_cast<const uint8_t*>(pmo.putMsgRecPtr);
  for (jint i = 0; i < pmo.recsPresent; ++i) {
    LocalRef<jobject> element(env_, env_->GetObjectArrayElement(records.get(), i));
    if (element)
      NativeXKPMR(env_, element.get(), pmo.putMsgRecordFields).SetJavaXKPMR(at + size_t(i) * length);
  }
}

}  // namespace xkbind
