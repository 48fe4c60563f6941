// Class library: queues, the put-message options and distribution lists.
//
// A queue gets messages into a message object and puts them from one, opening itself as each
// operation needs, growing an automatic message buffer until a message fits, and falling back
// to older structure versions when the queue manager refuses newer ones. A distribution list
// is a queue that stands for its member queues: one open and one put serve them all, and each
// member receives its own result and identifiers.
#ifndef FJO_QUEUES_H
#define FJO_QUEUES_H

#include "fjo_message.h"
#include "fjo_objects.h"

class FjoQue;
class FjoDst;

class FjoPmo : public FjoErr {
 public:
  FjoPmo();
  FjoPmo(const FjoPmo& other);
  FjoPmo& operator=(const FjoPmo& other);
  ~FjoPmo() override;

  XKPMO& options() { return options_; }
  const XKPMO& options() const { return options_; }
  // The queue whose context a put passes (its handle becomes contextReferenceHandle).
  FjoQue* contextReference() const { return context_; }
  void setContextReference(FjoQue* queue) { context_ = queue; }

  FjoStr resolvedQueueName() const;
  FjoStr resolvedQueueManagerName() const;
  bool syncPointParticipation() const;
  void setSyncPointParticipation(const unsigned char participate);

  // Put-message records (the fields putMsgRecordFields selects) and response records.
  bool allocateRecords(const int count, const unsigned char withResponses);
  void freeRecords();
  void writeRecord(const int index, const FjoMtr& source);
  void readRecord(const int index, FjoMtr& target);
  void readResponse(const int index, FjoErr& target);

 private:
  // The put-message record of index (from 1), or null.
  uint8_t* record(int index) const;
  unsigned int recordLength() const;

  FjoQue* context_ = nullptr;
  XKPMO options_;
};
using FjoPutMessageOptions = FjoPmo;

// Asks the put-message records for the identifiers a put will generate: the message id for
// new message ids, the correlation id for new correlation ids, the group id for a message in
// a group or a segment.
void ensureNewIdsReturned(const FjoMsg& message, FjoPmo& options);

class FjoQue : public FjoObj, public FjoMtr {
 public:
  FjoQue();
  FjoQue(const char* name);
  FjoQue(const FjoQue& other);
  FjoQue& operator=(const FjoQue& other);
  ~FjoQue() override;

  static bool lock();
  static bool unlock();

  bool get(FjoMsg& message, FjoGmo& options);
  bool get(FjoMsg& message, FjoGmo3& options);
  // With a buffer of exactly size bytes, never grown.
  bool get(FjoMsg& message, FjoGmo& options, const unsigned int size);
  bool get(FjoMsg& message, FjoGmo3& options, const unsigned int size);
  bool get(FjoMsg& message);
  bool get(FjoMsg& message, const unsigned int size);
  bool genericGet(const long connectionHandle, FjoMsg& message, const unsigned int bufferSize,
                  void* buffer, unsigned int& dataLength, XKGMO* options);

  bool put(FjoMsg& message, FjoPmo& options);
  bool put(FjoMsg& message);
  bool genericPut(const long connectionHandle, FjoMsg& message, const long length, void* buffer,
                  FjoPmo& options);

  FjoStr queueManagerName() const;
  FjoStr dynamicQueueName() const;
  bool setQueueManagerName(const char* name);
  bool setDynamicQueueName(const char* name);
  bool openForResolvedNames();
  bool resolvedQueueName(FjoStr& name);
  bool resolvedQueueManagerName(FjoStr& name);
  FjoStr resolvedQueueName();
  FjoStr resolvedQueueManagerName();

  void setDistributionListReference(FjoDst* list);
  FjoDst* distributionListReference() const { return list_; }

  bool closeTemporarily() override;
  bool openInformationPrepare() override;
  bool name(FjoStr& name) override;
  bool description(FjoStr& description) override;
  using FjoObj::description;
  using FjoObj::name;
  // A distribution list fills and reads its records here; a queue has nothing to do.
  virtual bool putInformationDisperse(FjoPmo& options);
  virtual bool putInformationPrepare(const FjoMsg& message, FjoPmo& options);

  FJO_TEXT_ATTRIBUTE(backoutRequeueName)
  FJO_NUMERIC_ATTRIBUTE(backoutThreshold)
  FJO_TEXT_ATTRIBUTE(baseQueueName)
  FJO_TEXT_ATTRIBUTE(clusterName)
  FJO_TEXT_ATTRIBUTE(clusterNamelistName)
  FJO_TEXT_ATTRIBUTE(creationDate)
  FJO_TEXT_ATTRIBUTE(creationTime)
  FJO_NUMERIC_ATTRIBUTE(currentDepth)
  FJO_NUMERIC_ATTRIBUTE(defaultBind)
  FJO_NUMERIC_ATTRIBUTE(defaultInputOpenOption)
  FJO_NUMERIC_ATTRIBUTE(defaultPersistence)
  FJO_NUMERIC_ATTRIBUTE(defaultPriority)
  FJO_NUMERIC_ATTRIBUTE(definitionType)
  FJO_NUMERIC_ATTRIBUTE(depthHighEvent)
  FJO_NUMERIC_ATTRIBUTE(depthHighLimit)
  FJO_NUMERIC_ATTRIBUTE(depthLowEvent)
  FJO_NUMERIC_ATTRIBUTE(depthLowLimit)
  FJO_NUMERIC_ATTRIBUTE(depthMaximumEvent)
  FJO_NUMERIC_ATTRIBUTE(distributionLists)
  FJO_NUMERIC_ATTRIBUTE(hardenGetBackout)
  FJO_NUMERIC_ATTRIBUTE(indexType)
  FJO_NUMERIC_ATTRIBUTE(inhibitGet)
  FJO_NUMERIC_ATTRIBUTE(inhibitPut)
  FJO_TEXT_ATTRIBUTE(initiationQueueName)
  FJO_NUMERIC_ATTRIBUTE(maximumDepth)
  FJO_NUMERIC_ATTRIBUTE(maximumMessageLength)
  FJO_NUMERIC_ATTRIBUTE(messageDeliverySequence)
  FJO_NUMERIC_ATTRIBUTE(openInputCount)
  FJO_NUMERIC_ATTRIBUTE(openOutputCount)
  FJO_TEXT_ATTRIBUTE(processName)
  FJO_NUMERIC_ATTRIBUTE(queueType)
  FJO_TEXT_ATTRIBUTE(remoteQueueManagerName)
  FJO_TEXT_ATTRIBUTE(remoteQueueName)
  FJO_NUMERIC_ATTRIBUTE(retentionInterval)
  FJO_NUMERIC_ATTRIBUTE(scope)
  FJO_NUMERIC_ATTRIBUTE(serviceInterval)
  FJO_NUMERIC_ATTRIBUTE(serviceIntervalEvent)
  FJO_NUMERIC_ATTRIBUTE(shareability)
  FJO_TEXT_ATTRIBUTE(storageClass)
  FJO_TEXT_ATTRIBUTE(transmissionQueueName)
  FJO_NUMERIC_ATTRIBUTE(triggerControl)
  FJO_TEXT_ATTRIBUTE(triggerData)
  FJO_NUMERIC_ATTRIBUTE(triggerDepth)
  FJO_NUMERIC_ATTRIBUTE(triggerMessagePriority)
  FJO_NUMERIC_ATTRIBUTE(triggerType)
  FJO_NUMERIC_ATTRIBUTE(usage)

  bool setDistributionLists(const long value);
  bool setInhibitGet(const long value);
  bool setInhibitPut(const long value);
  bool setTriggerControl(const long value);
  bool setTriggerDepth(const long value);
  bool setTriggerMessagePriority(const long value);
  bool setTriggerType(const long value);
  bool setTriggerData(const char* data);

 private:
  friend class FjoDst;
  struct QueueList;  // the process's queues through their link fields
  static constexpr uint8_t kFixedSize = 1;

  bool getMessage(FjoMsg& message, XKGMO& options);
  bool getFixed(FjoMsg& message, XKGMO& options, unsigned int size);
  // Why this queue may not be closed for a reopen (6100, 6101, 6103), or 0.
  long reopenRefusal();
  long refusalFor(FjoQue& subject, bool followAlias);
  // The context queue's handle into the options, under the queue class lock.
  bool passContext(FjoPmo& options);
  // After 2009 the queue manager object no longer holds a connection.
  void dropConnection();
  // Whether the queue object still exists (under the queue class lock).
  static bool isLiveQueue(const FjoQue* queue);

  FjoQue* nextQueue_ = nullptr;
  FjoQue* previousQueue_ = nullptr;
  FjoQue* nextMember_ = nullptr;
  FjoQue* previousMember_ = nullptr;
  FjoDst* list_ = nullptr;
  int32_t feedbackValue_ = 0;
  uint8_t accountingTokenValue_[XK_ACCOUNTING_TOKEN_LENGTH] = {};
  uint8_t correlationIdValue_[XK_CORREL_ID_LENGTH] = {};
  uint8_t groupIdValue_[XK_GROUP_ID_LENGTH] = {};
  uint8_t messageIdValue_[XK_MSG_ID_LENGTH] = {};
  uint8_t getFlags_ = 0;
};
using FjoQueue = FjoQue;

class FjoDst : public FjoQue {
 public:
  FjoDst();
  FjoDst(const FjoDst& other);
  FjoDst& operator=(const FjoDst& other);
  ~FjoDst() override;

  FjoQue* firstMember() const { return firstMember_; }
  static FjoQue* nextMember(const FjoQue& member) { return member.nextMember_; }

  bool openInformationPrepare() override;
  void openInformationDisperse() override;
  bool putInformationPrepare(const FjoMsg& message, FjoPmo& options) override;
  bool putInformationDisperse(FjoPmo& options) override;

 private:
  friend class FjoQue;
  struct MemberList;  // the members through their link fields
  int memberCount() const;
  bool holds(const FjoQue* member) const;
  void appendMember(FjoQue* member);
  void unlinkMember(FjoQue* member);
  void detachMembers();

  FjoQue* firstMember_ = nullptr;
};
using FjoDistributionList = FjoDst;

#endif
