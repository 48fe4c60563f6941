// Class library: the base of every queue-manager object and the queue manager itself.
//
// An object works through a queue manager object (its connection reference). It opens itself
// on demand when implicit open is on (behaviour bit 8), reopens itself with wider options
// when an operation needs them, and wraps the attribute inquiries and sets. The queue manager
// object connects (sharing the connection of the same thread with other queue manager
// objects), disconnects, and begins, commits and backs out units of work.
//
// No method throws: each returns a boolean or a value and leaves the completion code and
// reason in the object. Classes are declared under their short names, which the library
// exports; the long names are aliases for applications.
#ifndef FJO_OBJECTS_H
#define FJO_OBJECTS_H

#include "fjo_items.h"
#include "xkc.h"

// The two forms of an attribute accessor: a numeric one (-2 when the inquiry fails) and a
// text one (trailing blanks removed; empty when the inquiry fails).
#define FJO_NUMERIC_ATTRIBUTE(accessor) \
  bool accessor(long& value);           \
  long accessor();
#define FJO_TEXT_ATTRIBUTE(accessor) \
  bool accessor(FjoStr& value);      \
  FjoStr accessor();

class FjoMgr;

// An object descriptor in its version-3 form, followed by the names an open with resolved
// names (0x10000) resolved the object to.
struct FjoObjectDescriptor {
  XKOD od;
  char resolvedQueueName[XK_Q_NAME_LENGTH];
  char resolvedQueueManagerName[XK_Q_MGR_NAME_LENGTH];
};

class FjoObj : public virtual FjoErr {
 public:
  // The class library's own open option: resolve names. It never reaches XKOPEN.
  static constexpr long kResolveNames = 0x10000;
  // Behaviour bit: an operation opens or reopens the object as it needs.
  static constexpr long kImplicitOpen = 8;

  FjoObj();
  FjoObj(const FjoObj& other);
  FjoObj& operator=(const FjoObj& other);

  // Closes for a reopen with other options; refused (6102) while the object holds saved
  // context.
  virtual bool closeTemporarily();
  // Called after XKOPEN and before it; a false preparation prevents the open.
  virtual void openInformationDisperse();
  virtual bool openInformationPrepare();
  ~FjoObj() override;
  virtual bool description(FjoStr& description) = 0;
  virtual bool name(FjoStr& name);

  FjoStr name();
  FjoStr description();
  bool setName(const char* name);

  void setConnectionReference(FjoMgr* manager);
  FjoMgr* connectionReference() const { return manager_; }
  long connectionHandle() const;

  bool open();
  bool openFor(const long requiredOptions);
  bool close();
  bool isOpen() const { return (status_ & kOpen) != 0; }
  long objectHandle() const { return handle_; }
  long openOptions() const { return openOptions_; }
  bool setOpenOptions(const long options);
  long closeOptions() const { return closeOptions_; }
  void setCloseOptions(const long options) { closeOptions_ = int32_t(options); }

  bool inquire(const long selector, long& value);
  bool inquire(const long selector, char*& buffer, const unsigned int length);
  // A value that does not fit 32 bits is refused without a call (2023).
  bool set(const long selector, const long value);
  bool set(const long selector, const char* text, const unsigned int length);

  FjoStr alternateUserId() const;
  bool setAlternateUserId(const char* id);
  FjoBin alternateSecurityId() const;
  bool setAlternateSecurityId(const unsigned char* id);
  bool setAlternateSecurityId(const FjoBin& id);

  static long behavior();
  static void setBehavior(const long behavior);

  FJO_TEXT_ATTRIBUTE(alterationDate)
  FJO_TEXT_ATTRIBUTE(alterationTime)
  FJO_TEXT_ATTRIBUTE(queueManagerIdentifier)

  // Object and response records of a distribution list, hanging from the descriptor.
  bool allocateRecords(const int count, const unsigned char withResponses);
  void freeRecords();
  void writeRecord(const int index, const FjoObj& member);
  void readResponse(const int index, FjoErr& target);

 protected:
  // Status bits.
  static constexpr uint8_t kOpen = 1;
  static constexpr uint8_t kReopenPrevented = 2;
  static constexpr uint8_t kCursorValid = 4;
  static constexpr uint8_t kCursorLost = 8;

  XKOD& descriptor() { return descriptor_.od; }
  const XKOD& descriptor() const { return descriptor_.od; }
  const FjoObjectDescriptor& fullDescriptor() const { return descriptor_; }
  uint8_t status() const { return status_; }
  void setStatus(uint8_t bits) { status_ |= bits; }
  void clearStatus(uint8_t bits) { status_ &= uint8_t(~bits); }
  void replaceOpenOptions(long options) { openOptions_ = int32_t(options); }
  // True when the object is open and satisfied; else an implicit openFor(required), or
  // 6127 (open) or 6125 (closed) with the method named in the trace text.
  bool openOrFail(bool satisfied, long required, const char* method);
  // A text attribute of width bytes (at most 256).
  bool inquireText(long selector, unsigned int width, FjoStr& value);
  // Connects the queue manager when it is not connected; false when it still is not.
  bool connectManager();

 private:
  friend class FjoMgr;
  bool sendOpen();
  void forgetRecords();
  void traceOpenResult();

  int32_t openOptions_;
  int32_t closeOptions_ = 0;
  FjoMgr* manager_ = nullptr;
  FjoObj* nextObject_ = nullptr;
  FjoObj* previousObject_ = nullptr;
  int32_t handle_ = 0;
  FjoObjectDescriptor descriptor_;
  uint8_t status_ = 0;
};
using FjoObject = FjoObj;

struct FjoLink;  // the process's record of one queue manager object

class FjoMgr : public FjoObj {
 public:
  // Behaviour bits.
  static constexpr long kDisconnectCommits = 1;
  static constexpr long kImplicitConnect = 2;
  static constexpr long kDestructorCommits = 4;

  FjoMgr();
  FjoMgr(const char* name);
  FjoMgr(const FjoMgr& other);
  FjoMgr& operator=(const FjoMgr& other);
  ~FjoMgr() override;

  bool connect();
  bool disconnect();
  bool begin();
  bool commit();
  bool backout();
  bool isConnected() const { return (flags_ & kConnected) != 0; }
  long hconn() const { return hconn_; }

  // XKCONNX takes these options when their options word is not 0.
  void setConnectOptions(const XKCNO& options) { connectOptions_ = options; }
  const XKCNO& connectOptions() const { return connectOptions_; }

  static long behavior();
  static void setBehavior(const long behavior);
  static bool lock();
  static bool unlock();

  bool name(FjoStr& name) override;
  bool description(FjoStr& description) override;
  using FjoObj::description;
  using FjoObj::name;

  FJO_NUMERIC_ATTRIBUTE(authorityEvent)
  FJO_NUMERIC_ATTRIBUTE(channelAutoDefinition)
  FJO_NUMERIC_ATTRIBUTE(channelAutoDefinitionEvent)
  FJO_TEXT_ATTRIBUTE(channelAutoDefinitionExit)
  FJO_NUMERIC_ATTRIBUTE(characterSet)
  FJO_TEXT_ATTRIBUTE(clusterWorkLoadData)
  FJO_TEXT_ATTRIBUTE(clusterWorkLoadExit)
  FJO_NUMERIC_ATTRIBUTE(clusterWorkLoadLength)
  FJO_TEXT_ATTRIBUTE(commandInputQueueName)
  FJO_NUMERIC_ATTRIBUTE(commandLevel)
  FJO_TEXT_ATTRIBUTE(deadLetterQueueName)
  FJO_TEXT_ATTRIBUTE(defaultTransmissionQueueName)
  FJO_NUMERIC_ATTRIBUTE(distributionLists)
  FJO_NUMERIC_ATTRIBUTE(inhibitEvent)
  FJO_NUMERIC_ATTRIBUTE(localEvent)
  FJO_NUMERIC_ATTRIBUTE(maximumHandles)
  FJO_NUMERIC_ATTRIBUTE(maximumMessageLength)
  FJO_NUMERIC_ATTRIBUTE(maximumPriority)
  FJO_NUMERIC_ATTRIBUTE(maximumUncommittedMessages)
  FJO_NUMERIC_ATTRIBUTE(performanceEvent)
  FJO_NUMERIC_ATTRIBUTE(platform)
  FJO_NUMERIC_ATTRIBUTE(remoteEvent)
  FJO_TEXT_ATTRIBUTE(repositoryName)
  FJO_TEXT_ATTRIBUTE(repositoryNamelistName)
  FJO_NUMERIC_ATTRIBUTE(startStopEvent)
  FJO_NUMERIC_ATTRIBUTE(syncPointAvailability)
  FJO_NUMERIC_ATTRIBUTE(triggerInterval)

 private:
  friend class FjoObj;
  static constexpr uint8_t kConnected = 1;
  static constexpr uint8_t kOwner = 2;
  static constexpr uint8_t kFromDestructor = 4;
  struct BeginOptions {
    char eyeCatcher[4];
    int32_t version;
    int32_t options;
  };

  struct ObjectList;  // the list of objects through their link fields
  void init();
  bool holds(const FjoObj* object) const;
  void appendObject(FjoObj* object);
  void unlinkObject(FjoObj* object);
  // Ends the unit of work and the connection when no other object shares it.
  void endSharedConnection(int32_t& completion, int32_t& reason);
  // function: the row of the operation in the class library's trace table.
  bool unitOfWork(unsigned int function, const char* method,
                  void (*call)(FjoMgr& manager, int32_t* completion, int32_t* reason));
  // The width of an exit name on this queue manager's platform; 0 when unknown.
  unsigned int exitNameWidth();
  bool exitName(long selector, FjoStr& value);

  FjoLink* link_ = nullptr;
  int32_t reserved_ = 0;
  FjoObj* firstObject_ = nullptr;
  uint8_t flags_ = 0;
  int32_t hconn_ = 0;
  BeginOptions beginOptions_;
  XKCNO connectOptions_;
};
using FjoQueueManager = FjoMgr;

#endif
