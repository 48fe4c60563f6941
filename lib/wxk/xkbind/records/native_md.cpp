/*
 * Translates a message descriptor between a Java object and the C record in both directions. The
 * constructor resolves the field identifiers up front, so the later copies need no lookups.
 * InitialiseForGet or InitialiseForPut fills the record and stores the kind of call in forGet_;
 * SetJavaXKMD, run after the call on the same instance, uses that flag to choose what to write
 * back. Fields of version 2 are looked up and copied only when the object's version is at least
 * that.
 */
#include "native_md.h"

#include <cstring>

#include "jni_fields.h"

namespace xkbind {

namespace {
constexpr const char* kString = "Ljava/lang/String;";
constexpr const char* kBytes = "[B";
}  // namespace

// cls_ is built before the body runs, so its local reference is released even when a lookup below
// throws.
NativeXKMD::NativeXKMD(JNIEnv* env, jobject md)
    : env_(env), obj_(md), cls_(env, env->GetObjectClass(md)) {
  jclass c = cls_.get();
  // The version is read once and kept; a later change in the Java object is not noticed, which
  // keeps the identifiers and the version tests in step.
  version_ = CallIntMethod(env, md, GetMethodID(env, c, "getVersion", "()I"), "getVersion");
  report_ = GetFieldID(env, c, "report", "I");
  messageType_ = GetFieldID(env, c, "messageType", "I");
  expiry_ = GetFieldID(env, c, "expiry", "I");
  feedback_ = GetFieldID(env, c, "feedback", "I");
  encoding_ = GetFieldID(env, c, "encoding", "I");
  characterSet_ = GetFieldID(env, c, "characterSet", "I");
  priority_ = GetFieldID(env, c, "priority", "I");
  persistence_ = GetFieldID(env, c, "persistence", "I");
  backoutCount_ = GetFieldID(env, c, "backoutCount", "I");
  putApplicationType_ = GetFieldID(env, c, "putApplicationType", "I");
  format_ = GetFieldID(env, c, "format", kString);
  replyToQueueName_ = GetFieldID(env, c, "replyToQueueName", kString);
  replyToQueueManagerName_ = GetFieldID(env, c, "replyToQueueManagerName", kString);
  userId_ = GetFieldID(env, c, "userId", kString);
  applicationIdData_ = GetFieldID(env, c, "applicationIdData", kString);
  putApplicationName_ = GetFieldID(env, c, "putApplicationName", kString);
  putDate_ = GetFieldID(env, c, "putDate", kString);
  putTime_ = GetFieldID(env, c, "putTime", kString);
  applicationOriginData_ = GetFieldID(env, c, "applicationOriginData", kString);
  messageId_ = GetFieldID(env, c, "messageId", kBytes);
  correlationId_ = GetFieldID(env, c, "correlationId", kBytes);
  accountingToken_ = GetFieldID(env, c, "accountingToken", kBytes);
  // Looked up here but filled only by SetJavaXKMD, from the record's date and time; Initialise
  // does not read it.
  putDateTime_ = GetFieldID(env, c, "putDateTime", "Ljava/util/GregorianCalendar;");
  getDateAndTime_ = GetMethodID(env, c, "getDateAndTime",
                                "(Ljava/lang/String;Ljava/lang/String;)Ljava/util/GregorianCalendar;");
  // For an older object these five identifiers stay null, so a new use of them needs the same
  // version test.
  if (version_ >= XKMD_VERSION_2) {
    groupId_ = GetFieldID(env, c, "groupId", kBytes);
    messageSequenceNumber_ = GetFieldID(env, c, "messageSequenceNumber", "I");
    offset_ = GetFieldID(env, c, "offset", "I");
    messageFlags_ = GetFieldID(env, c, "messageFlags", "I");
    originalLength_ = GetFieldID(env, c, "originalLength", "I");
  }
}

void NativeXKMD::InitialiseForGet(XKMD& md) {
  forGet_ = true;
  Initialise(md);
}

void NativeXKMD::InitialiseForPut(XKMD& md) {
  forGet_ = false;
  Initialise(md);
}

void NativeXKMD::Initialise(XKMD& md) {
  JNIEnv* e = env_;
  // The fields a get skips below are left at this zero, not at the Java object's values.
  std::memset(&md, 0, sizeof md);
  std::memcpy(md.eyeCatcher, XKMD_STRUC_ID, 4);
  md.version = version_;
  if (!forGet_) {
    md.report = GetIntField(e, obj_, report_);
    md.messageType = GetIntField(e, obj_, messageType_);
    md.expiry = GetIntField(e, obj_, expiry_);
    md.feedback = GetIntField(e, obj_, feedback_);
    // The width is the whole field: a string that fills it is stored without a NUL, so code
    // reading the record must go by the length constant.
    CopyStringField(e, obj_, format_, md.format, XK_FORMAT_LENGTH);
    md.priority = GetIntField(e, obj_, priority_);
    md.persistence = GetIntField(e, obj_, persistence_);
    md.backoutCount = GetIntField(e, obj_, backoutCount_);
    CopyStringField(e, obj_, replyToQueueName_, md.replyToQueueName, XK_Q_NAME_LENGTH);
    CopyStringField(e, obj_, replyToQueueManagerName_, md.replyToQueueManagerName,
                    XK_Q_MGR_NAME_LENGTH);
    CopyStringField(e, obj_, userId_, md.userId, XK_USER_ID_LENGTH);
    CopyByteArrayField(e, obj_, accountingToken_, md.accountingToken, XK_ACCOUNTING_TOKEN_LENGTH);
    CopyStringField(e, obj_, applicationIdData_, md.applicationIdData,
                    XK_APPL_IDENTITY_DATA_LENGTH);
    md.putApplicationType = GetIntField(e, obj_, putApplicationType_);
    CopyStringField(e, obj_, putApplicationName_, md.putApplicationName, XK_PUT_APPL_NAME_LENGTH);
    CopyStringField(e, obj_, putDate_, md.putDate, XK_PUT_DATE_LENGTH);
    CopyStringField(e, obj_, putTime_, md.putTime, XK_PUT_TIME_LENGTH);
    CopyStringField(e, obj_, applicationOriginData_, md.applicationOriginData,
                    XK_APPL_ORIGIN_DATA_LENGTH);
  }
  // A get passes these as well as a put: encoding, character set and the two identifiers come from
  // the Java object each time.
  md.encoding = GetIntField(e, obj_, encoding_);
  md.characterSet = GetIntField(e, obj_, characterSet_);
  CopyByteArrayField(e, obj_, messageId_, md.messageId, XK_MSG_ID_LENGTH);
  CopyByteArrayField(e, obj_, correlationId_, md.correlationId, XK_CORREL_ID_LENGTH);
  if (version_ >= XKMD_VERSION_2) {
    CopyByteArrayField(e, obj_, groupId_, md.groupId, XK_GROUP_ID_LENGTH);
    md.messageSequenceNumber = GetIntField(e, obj_, messageSequenceNumber_);
    md.offset = GetIntField(e, obj_, offset_);
    // On a get, flags and original length stay zero here and reach the Java object from the record
    // afterwards.
    if (!forGet_) {
      md.messageFlags = GetIntField(e, obj_, messageFlags_);
      md.originalLength = GetIntField(e, obj_, originalLength_);
    }
  }
}

void NativeXKMD::SetJavaXKMD(const XKMD& md) {
  JNIEnv* e = env_;
  // For a put these values were copied from the Java object before the call, so only a get writes
  // them back.
  if (forGet_) {
    SetIntField(e, md.report, obj_, report_);
    SetIntField(e, md.messageType, obj_, messageType_);
    SetIntField(e, md.expiry, obj_, expiry_);
    SetIntField(e, md.feedback, obj_, feedback_);
    SetIntField(e, md.encoding, obj_, encoding_);
    SetStringField(e, md.format, XK_FORMAT_LENGTH, obj_, format_);
    SetIntField(e, md.priority, obj_, priority_);
    SetIntField(e, md.persistence, obj_, persistence_);
    SetIntField(e, md.backoutCount, obj_, backoutCount_);
    SetStringField(e, md.replyToQueueName, XK_Q_NAME_LENGTH, obj_, replyToQueueName_);
    SetStringField(e, md.replyToQueueManagerName, XK_Q_MGR_NAME_LENGTH, obj_,
                   replyToQueueManagerName_);
    SetIntField(e, md.characterSet, obj_, characterSet_);
  }
  // From here to the version test the fields are written back after a put too, so the Java object
  // shows whatever the call left in the record.
  SetByteArrayField(e, md.correlationId, XK_CORREL_ID_LENGTH, obj_, correlationId_);
  SetByteArrayField(e, md.messageId, XK_MSG_ID_LENGTH, obj_, messageId_);
  SetStringField(e, md.userId, XK_USER_ID_LENGTH, obj_, userId_);
  SetByteArrayField(e, md.accountingToken, XK_ACCOUNTING_TOKEN_LENGTH, obj_, accountingToken_);
  SetStringField(e, md.applicationIdData, XK_APPL_IDENTITY_DATA_LENGTH, obj_, applicationIdData_);
  SetIntField(e, md.putApplicationType, obj_, putApplicationType_);
  SetStringField(e, md.putApplicationName, XK_PUT_APPL_NAME_LENGTH, obj_, putApplicationName_);
  SetStringField(e, md.putDate, XK_PUT_DATE_LENGTH, obj_, putDate_);
  SetStringField(e, md.putTime, XK_PUT_TIME_LENGTH, obj_, putTime_);
  {
    // The inner scope releases the two strings and the calendar object at once. Both strings are
    // built from the record, not from the Java fields just set.
    LocalRef<jstring> date(e, JavaString(e, md.putDate, XK_PUT_DATE_LENGTH));
    LocalRef<jstring> time(e, JavaString(e, md.putTime, XK_PUT_TIME_LENGTH));
    // The Java method combines the two texts; its exception must be cleared before another field
    // is set, since JNI does not allow that with one pending.
    LocalRef<jobject> when(e, e->CallObjectMethod(obj_, getDateAndTime_, date.get(), time.get()));
    if (e->ExceptionCheck()) e->ExceptionClear();  // an unreadable date leaves the field alone
    else e->SetObjectField(obj_, putDateTime_, when.get());
  }
  SetStringField(e, md.applicationOriginData, XK_APPL_ORIGIN_DATA_LENGTH, obj_,
                 applicationOriginData_);
  if (version_ >= XKMD_VERSION_2) {
    SetByteArrayField(e, md.groupId, XK_GROUP_ID_LENGTH, obj_, groupId_);
    SetIntField(e, md.messageSequenceNumber, obj_, messageSequenceNumber_);
    SetIntField(e, md.offset, obj_, offset_);
    // Mirrors Initialise: a put sent these two from the Java object and leaves them there as they
    // are.
    if (forGet_) {
      SetIntField(e, md.messageFlags, obj_, messageFlags_);
      SetIntField(e, md.originalLength, obj_, originalLength_);
    }
  }
}

}  // namespace xkbind
