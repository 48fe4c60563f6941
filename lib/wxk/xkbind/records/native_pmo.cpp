/*
 * Moves put-message options between Java and C, including the optional response records and the
 * put-message records of variable layout. A bit mask chooses which fields a put-message record
 * has; kRecordFields gives their order and widths, and NativeXKPMR sizes, packs and unpacks by
 * that table, so the bytes are read back in the order they were written. NativeXKPMO keeps both
 * record lists in member vectors and hands out their addresses, so it must live until SetJavaXKPMO
 * has run.
 */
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

namespace {

// One optional field: its mask bit, its Java field name and its size in the packed record. The
// table's order fixes the offsets, so moving an entry changes the layout of the records.
struct RecordField {
  jint bit;
  const char* name;
  size_t width;
};
// The fields of a put-message record in their order.
constexpr RecordField kRecordFields[] = {
    {XKPMRF_MSG_ID, "messageId", XK_MSG_ID_LENGTH},
    {XKPMRF_CORREL_ID, "correlationId", XK_CORREL_ID_LENGTH},
    {XKPMRF_GROUP_ID, "groupId", XK_GROUP_ID_LENGTH},
    {XKPMRF_FEEDBACK, "feedback", sizeof(int32_t)},
    {XKPMRF_ACCOUNTING_TOKEN, "accountingToken", XK_ACCOUNTING_TOKEN_LENGTH},
};

}  // namespace

NativeXKPMR::NativeXKPMR(JNIEnv* env, jobject element, jint fields)
    : env_(env), obj_(element), cls_(env, env->GetObjectClass(element)) {
  for (const RecordField& f : kRecordFields) {
    if (!(fields & f.bit)) continue;
    bool isInt = f.bit == XKPMRF_FEEDBACK;
    parts_.push_back({GetFieldID(env, cls_.get(), f.name, isInt ? "I" : kBytes), f.width, isInt});
  }
}

// Adds the widths of the chosen fields: with the message identifier and feedback bits set, the
// result is XK_MSG_ID_LENGTH + 4.
size_t NativeXKPMR::getMemNeeded(jint fields) {
  size_t n = 0;
  for (const RecordField& f : kRecordFields)
    if (fields & f.bit) n += f.width;
  return n;
}

void NativeXKPMR::Initialise(uint8_t* at) {
  for (const Part& p : parts_) {
    if (p.isInt) {
      int32_t value = GetIntField(env_, obj_, p.field);
      // Copied as bytes, since the fields before it may leave this position unaligned for an
      // int32_t.
      std::memcpy(at, &value, sizeof value);
    } else {
      CopyByteArrayField(env_, obj_, p.field, at, p.width);
    }
    // Steps by the full width even when the Java array was shorter; the rest of that field keeps
    // the zeros the buffer started with.
    at += p.width;
  }
}

// Walks the parts in the order Initialise used, so the object must have been built with the mask
// the bytes were packed with.
void NativeXKPMR::SetJavaXKPMR(const uint8_t* at) {
  for (const Part& p : parts_) {
    if (p.isInt) {
      int32_t value;
      std::memcpy(&value, at, sizeof value);
      SetIntField(env_, value, obj_, p.field);
    } else {
      SetByteArrayField(env_, at, p.width, obj_, p.field);
    }
    at += p.width;
  }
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
    // An array whose first element is null counts as not supplied: no response records are set up
    // and its length is not checked.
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
      // One zeroed buffer with no gaps between records: record i starts at i * length, so with a
      // length of 28 record 2 starts at byte 56. A null Java element leaves its slot zero.
      putRecords_.assign(size_t(count) * length, 0);
      for (jint i = 0; i < count; ++i) {
        LocalRef<jobject> element(env_, env_->GetObjectArrayElement(records.get(), i));
        if (element) NativeXKPMR(env_, element.get(), fields).Initialise(&putRecords_[size_t(i) * length]);
      }
    }
  }
  pmo.recsPresent = count;
  pmo.putMsgRecordFields = fields;
  // Taken after both vectors have their final size, as a later resize could move the data.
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
    // A null or too short array is passed over, and the put-message records below are still
    // handled.
    if (ArrayLength(env_, responses.get()) >= pmo.recsPresent)
      SetJavaResponses(env_, responses.get(), pmo.responseRecPtr, pmo.recsPresent);
  }
  if (!pmo.putMsgRecPtr || pmo.putMsgRecordFields == 0) return;
  LocalRef<jobjectArray> records(
      env_, static_cast<jobjectArray>(env_->GetObjectField(obj_, putMessageRecords_)));
  if (ArrayLength(env_, records.get()) < pmo.recsPresent) return;
  // Length and field selection both come from the record's own mask, where Initialise stored it,
  // so the offsets match the packed buffer.
  size_t length = NativeXKPMR::getMemNeeded(pmo.putMsgRecordFields);
  const auto* at = static_cast<const uint8_t*>(pmo.putMsgRecPtr);
  for (jint i = 0; i < pmo.recsPresent; ++i) {
    LocalRef<jobject> element(env_, env_->GetObjectArrayElement(records.get(), i));
    // Each record is found by its index, so a null element is skipped without shifting the ones
    // after it.
    if (element)
      NativeXKPMR(env_, element.get(), pmo.putMsgRecordFields).SetJavaXKPMR(at + size_t(i) * length);
  }
}

}  // namespace xkbind
