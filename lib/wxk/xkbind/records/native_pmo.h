// The put-message options between their Java object and XKPMO, with the put-message and
// response records of a distribution list.
#ifndef XK_XKBIND_NATIVE_PMO_H
#define XK_XKBIND_NATIVE_PMO_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "local_ref.h"
#include "xkc.h"

namespace xkbind {

// One put-message record (the fields a mask selects, back to back) and its Java element.
class NativeXKPMR {
 public:
  NativeXKPMR(JNIEnv* env, jobject element, jint fields);
  // Bytes of one record with the fields of the mask.
  static size_t getMemNeeded(jint fields);
  void Initialise(uint8_t* record);
  void SetJavaXKPMR(const uint8_t* record);

 private:
  // One field of the record, in the record's order: a byte array, or the int feedback.
  struct Part {
    jfieldID field;
    size_t width;
    bool isInt;
  };
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  std::vector<Part> parts_;
};

class NativeXKPMO {
 public:
  NativeXKPMO(JNIEnv* env, jobject pmo);
  // Fills the whole record. Record arrays shorter than the record count throw ArgumentError
  // (2156 responses, 2159 put-message records).
  void Initialise(XKPMO& pmo);
  void SetJavaXKPMO(const XKPMO& pmo);

 private:
  JNIEnv* env_;
  jobject obj_;
  LocalRef<jclass> cls_;
  jint version_;
  jfieldID options_, contextReferenceHandle_, known_, unknown_, invalid_, resolvedQueueName_,
      resolvedQueueManagerName_;
  jfieldID putMsgRecordFields_ = nullptr, putMessageRecords_ = nullptr,
           responseRecords_ = nullptr;
  jmethodID getNumResponseRecords_ = nullptr;
  std::vector<uint8_t> putRecords_;
  std::vector<XKRR> responses_;
};

}  // namespace xkbind

#endif
