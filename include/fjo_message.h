// Class library: the message (a data buffer with a read/write position, the identifying values
// it shares with a queue, and its descriptor) and the get-message options.
#ifndef FJO_MESSAGE_H
#define FJO_MESSAGE_H

#include "fjo_items.h"
#include "xkc.h"

// The data buffer. Invariant: data offset <= message length <= buffer size; all 0 without a
// buffer. An automatic buffer belongs to the object; a lent one to the application.
class FjoCac : public virtual FjoErr {
 public:
  FjoCac() = default;
  FjoCac(const FjoCac& other);
  ~FjoCac() override;
  FjoCac& operator=(const FjoCac& other);

  unsigned int dataLength() const;  // bytes from the data offset to the end of the message
  unsigned int dataOffset() const { return offset_; }
  unsigned int messageLength() const { return length_; }
  unsigned int bufferSize() const { return size_; }
  bool isAutomatic() const { return automatic_ != 0; }
  const char* bufferPointer() const { return buffer_; }
  const char* dataPointer() const { return buffer_ != nullptr ? buffer_ + offset_ : nullptr; }

  bool setMessageLength(const unsigned int length);
  bool clearMessage();
  bool setDataOffset(const unsigned int offset);
  bool resizeBuffer(const unsigned int size);
  bool moreBytes(const unsigned int count);
  bool read(const unsigned int count, char*& destination);
  bool write(const unsigned int count, const char* source);
  // Moves the whole message up by count bytes (growing the buffer as moreBytes does) and sets
  // the data offset to 0, so that count bytes can be written in front; nothing changes on failure.
  bool makeRoomAtFront(const unsigned int count);
  bool useEmptyBuffer(const char* buffer, const unsigned int size);
  bool useFullBuffer(const char* buffer, const unsigned int size);

 private:
  friend class FjoQue;
  // After the queuing interface wrote length bytes into the buffer: they are the message.
  void takeReceivedMessage(unsigned int length) {
    length_ = length < size_ ? length : size_;
    offset_ = 0;
  }

  char* buffer_ = nullptr;
  uint32_t offset_ = 0;
  uint32_t size_ = 0;
  uint32_t length_ = 0;
  uint8_t automatic_ = 1;
};
using FjoCache = FjoCac;

// The five values a message shares with a queue, each unset until first set.
class FjoMtr : public virtual FjoErr {
 public:
  FjoMtr() = default;
  FjoMtr(const FjoMtr& other);
  ~FjoMtr() override;
  FjoMtr& operator=(const FjoMtr& other);

  FjoBin accountingToken() const;
  FjoBin correlationId() const;
  FjoBin groupId() const;
  FjoBin messageId() const;
  long feedback() const;

  // A null pointer sets zero bytes.
  bool setAccountingToken(const unsigned char* token);
  bool setCorrelationId(const unsigned char* id);
  bool setGroupId(const unsigned char* id);
  bool setMessageId(const unsigned char* id);
  bool setFeedback(const long feedback);
  // A binary of the field's length, or an empty one (zero bytes).
  bool setAccountingToken(const FjoBin& token);
  bool setCorrelationId(const FjoBin& id);
  bool setGroupId(const FjoBin& id);
  bool setMessageId(const FjoBin& id);

 protected:
  // Addresses storage that the owner keeps (a descriptor's fields); it is never freed here.
  void useFields(uint8_t* accountingToken, uint8_t* correlationId, uint8_t* groupId,
                 uint8_t* messageId, int32_t* feedback);

 private:
  // Allocates an unset value on first use; setter names the setter in the trace texts.
  bool ensure(uint8_t*& value, unsigned int width, const char* setter);
  bool setBytes(uint8_t*& value, unsigned int width, const char* setter, const unsigned char* bytes);
  bool setBinary(uint8_t*& value, unsigned int width, const char* setter, const FjoBin& binary);

  uint8_t* accountingToken_ = nullptr;
  uint8_t* correlationId_ = nullptr;
  uint8_t* groupId_ = nullptr;
  uint8_t* messageId_ = nullptr;
  int32_t* feedback_ = nullptr;
  uint8_t owned_ = 1;
};
using FjoMessageTracker = FjoMtr;

class FjoMsg : public FjoCac, public FjoMtr {
 public:
  FjoMsg();
  FjoMsg(const FjoMsg& other);
  ~FjoMsg() override;
  FjoMsg& operator=(const FjoMsg& other);

  // The descriptor's numeric fields are read and written here directly.
  XKMD& descriptor() { return descriptor_; }
  const XKMD& descriptor() const { return descriptor_; }
  unsigned int totalMessageLength() const { return totalMessageLength_; }
  void setTotalMessageLength(const unsigned int length) { totalMessageLength_ = length; }

  FjoStr applicationIdData() const;
  FjoStr applicationOriginData() const;
  FjoStr format() const;  // with its blanks
  FjoStr putApplicationName() const;
  FjoStr putDate() const;
  FjoStr putTime() const;
  FjoStr replyToQueueManagerName() const;
  FjoStr replyToQueueName() const;
  FjoStr userId() const;
  void setApplicationIdData(const char* text);
  void setApplicationOriginData(const char* text);
  void setFormat(const char* text);  // blank padded; the others NUL padded
  void setPutApplicationName(const char* text);
  void setPutDate(const char* text);
  void setPutTime(const char* text);
  void setReplyToQueueManagerName(const char* text);
  void setReplyToQueueName(const char* text);
  void setUserId(const char* text);
  bool formatIs(const char* format) const;

  bool writeItem(FjoItm& item);
  bool readItem(FjoItm& item);

  // The descriptor version of messages built from now on.
  static void setVersionSupported(const long version);

 private:
  void addressOwnDescriptor();

  XKMD descriptor_;
  uint32_t totalMessageLength_ = 0;
};
using FjoMessage = FjoMsg;

// Get-message options in their version-2 layout.
class FjoGmo : public FjoErr {
 public:
  FjoGmo();
  FjoGmo(const FjoGmo& other);
  ~FjoGmo() override;
  FjoGmo& operator=(const FjoGmo& other);

  XKGMO& options() { return options_; }
  const XKGMO& options() const { return options_; }
  FjoStr resolvedQueueName() const;
  bool syncPointParticipation() const;
  void setSyncPointParticipation(const unsigned char participate);
  static void setVersionSupported(const long version);

 private:
  XKGMO options_;  // the version-3 tail is unused and zero
};
using FjoGetMessageOptions = FjoGmo;

// Get-message options in their version-3 layout, with the message token.
class FjoGmo3 : public FjoErr {
 public:
  FjoGmo3();
  FjoGmo3(const FjoGmo3& other);
  ~FjoGmo3() override;
  FjoGmo3& operator=(const FjoGmo3& other);

  XKGMO& options() { return options_; }
  const XKGMO& options() const { return options_; }
  FjoStr resolvedQueueName() const;
  bool syncPointParticipation() const;
  void setSyncPointParticipation(const unsigned char participate);
  FjoBin messageToken() const;
  void setMessageToken(const unsigned char* token);
  bool setMessageToken(const FjoBin& token);
  static void setVersionSupported(const long version);

 private:
  XKGMO options_;
};
using FjoGetMessageOptions3 = FjoGmo3;

#endif
