// Class library: the headers that chain in front of message data (dead-letter, reference,
// work, and the two transaction-monitor bridge headers) and the trigger message.
//
// Writing a header puts it in front of everything the message holds: the header takes the
// message's format, encoding and character set, and the descriptor then describes the header.
// Reading one at the data position does the reverse. Integers are in the native encoding 546.
#ifndef FJO_HEADERS_H
#define FJO_HEADERS_H

#include "fjo_message.h"

extern "C" {

// Reference message header: the fixed part; four strings follow it, without terminators.
typedef struct XKRMH {
  char    eyeCatcher[4];                  // "RMH "
  int32_t version;
  int32_t structureLength;                // fixed part plus the strings
  int32_t encoding;
  int32_t characterSet;
  char    format[XK_FORMAT_LENGTH];
  int32_t flags;
  char    referenceType[8];
  uint8_t instanceId[24];
  int32_t sourceEnvironmentLength;
  int32_t sourceEnvironmentOffset;        // offsets count from the start of the header
  int32_t sourceNameLength;
  int32_t sourceNameOffset;
  int32_t destinationEnvironmentLength;
  int32_t destinationEnvironmentOffset;
  int32_t destinationNameLength;
  int32_t destinationNameOffset;
  int32_t carried[3];                     // carried unchanged
} XKRMH;

// Work information header.
typedef struct XKWIH {
  char    eyeCatcher[4];                  // "WIH "
  int32_t version;
  int32_t structureLength;                // 120
  int32_t encoding;
  int32_t characterSet;
  char    format[XK_FORMAT_LENGTH];
  int32_t flags;
  char    serviceName[32];
  char    serviceStep[8];
  uint8_t messageToken[XK_MSG_TOKEN_LENGTH];
  char    reserved[32];
} XKWIH;

// TELK bridge header: version 1 is the first 164 bytes, version 2 all 180.
typedef struct XKTIH {
  char    eyeCatcher[4];                  // "TIH "
  int32_t version;
  int32_t structureLength;
  int32_t encoding;
  int32_t characterSet;
  char    format[XK_FORMAT_LENGTH];
  int32_t flags;
  int32_t bridgeReturnCode;
  int32_t bridgeCompletionCode;
  int32_t bridgeReasonCode;
  int32_t UOWControl;
  int32_t getWaitInterval;
  int32_t linkType;
  int32_t outputDataLength;
  int32_t facilityKeepTime;
  int32_t ADSDescriptor;
  int32_t conversationalTask;
  int32_t taskEndStatus;
  uint8_t facilityToken[8];
  char    function[4];
  char    bridgeAbendCode[4];
  char    authenticator[8];
  char    reserved1[8];
  char    replyToFormat[8];
  char    reserved2[4];
  char    reserved3[4];
  char    transactionIdentifier[4];
  char    facilityLike[4];
  char    attentionIdentifier[4];
  char    startCode[4];
  char    bridgeCancelCode[4];
  char    nextTransactionIdentifier[4];
  char    reserved4[8];
  char    reserved5[8];
  // version 2
  int32_t cursorPosition;
  int32_t bridgeErrorOffset;
  int32_t reserved6;
  int32_t reserved7;
} XKTIH;

// YOR bridge header.
typedef struct XKYIH {
  char    eyeCatcher[4];                  // "YIH "
  int32_t version;
  int32_t structureLength;                // 84
  int32_t encoding;
  int32_t characterSet;
  char    format[XK_FORMAT_LENGTH];
  int32_t flags;
  char    logicalTerminalOverride[8];
  char    messageFormatServicesMapName[8];
  char    replyToFormat[8];
  char    authenticator[8];
  uint8_t transactionInstanceId[16];
  char    status[4];
} XKYIH;

}  // extern "C"

static_assert(sizeof(XKRMH) == 108 && offsetof(XKRMH, sourceEnvironmentLength) == 64 &&
              offsetof(XKRMH, destinationNameOffset) == 92);
static_assert(sizeof(XKWIH) == 120 && offsetof(XKWIH, messageToken) == 72);
static_assert(offsetof(XKTIH, facilityToken) == 76 && offsetof(XKTIH, replyToFormat) == 108 &&
              offsetof(XKTIH, nextTransactionIdentifier) == 144 &&
              offsetof(XKTIH, cursorPosition) == 164 && sizeof(XKTIH) == 180);
static_assert(offsetof(XKYIH, transactionInstanceId) == 64 && sizeof(XKYIH) == 84);

class FjoHdr : public FjoItm {
 public:
  ~FjoHdr() override;
  virtual long characterSet() const = 0;
  virtual long encoding() const = 0;
  virtual FjoStr format() const = 0;
  virtual long headerFlags() const = 0;
  virtual void setCharacterSet(const long characterSet) = 0;
  virtual void setEncoding(const long encoding) = 0;
  virtual void setFormat(const char* format) = 0;
  virtual void setHeaderFlags(const long flags) = 0;

 protected:
  struct Piece {
    const void* data;
    unsigned int length;
  };
  // The write, in two steps. First room for size bytes in front of everything the message
  // holds (nothing changes when there is none), and the chain: the header takes the message's
  // encoding, character set and format, and the descriptor describes the header.
  bool prepareFront(FjoMsg& message, const char* formatName, unsigned int size);
  // Then the header's bytes in front; the data offset ends after the old data.
  bool writeFront(FjoMsg& message, const Piece* pieces, int count);
  // The checks of a read, in order: structure id, encoding 546, format; each with its text.
  bool readable(FjoMsg& message, const char* className, const char* structureId,
                const char* formatName);
  // After a read: the descriptor describes what follows the header.
  void unchain(FjoMsg& message, const char* formatField) const;
  // The whole write and read of a header that is one structure of size bytes (at most 256).
  bool copyOutWhole(FjoMsg& message, const char* formatName, const void* header, unsigned int size);
  bool pasteInWhole(FjoMsg& message, const char* className, const char* structureId,
                    const char* formatName, void* header, unsigned int size,
                    const char* formatField);
};
using FjoHeader = FjoHdr;

// What every header class declares: construction and copies, the transfer into and out of a
// message, and the chaining accessors over its own fields.
#define FJO_HEADER_MEMBERS(Class)                        \
  Class();                                               \
  Class(const Class& other);                             \
  ~Class() override;                                     \
  Class& operator=(const Class& other);                  \
  bool copyOut(FjoMsg& message) override;                \
  bool pasteIn(FjoMsg& message) override;                \
  long characterSet() const override;                    \
  long encoding() const override;                        \
  FjoStr format() const override;                        \
  long headerFlags() const override;                     \
  void setCharacterSet(const long characterSet) override; \
  void setEncoding(const long encoding) override;        \
  void setFormat(const char* format) override;           \
  void setHeaderFlags(const long flags) override;

class FjoDlh : public FjoHdr {
 public:
  FJO_HEADER_MEMBERS(FjoDlh)

  XKDLH& header() { return header_; }  // reason and put application type are set here
  const XKDLH& header() const { return header_; }
  FjoStr destinationQueueName() const;
  FjoStr destinationQueueManagerName() const;
  FjoStr putApplicationName() const;
  FjoStr putDate() const;
  FjoStr putTime() const;
  void setDestinationQueueName(const char* name);
  void setDestinationQueueManagerName(const char* name);
  void setPutApplicationName(const char* name);
  void setPutDate(const char* date);
  void setPutTime(const char* time);

 private:
  int32_t headerFlags_ = 0;
  XKDLH header_;
};
using FjoDeadLetterHeader = FjoDlh;

class FjoRfh : public FjoHdr {
 public:
  FJO_HEADER_MEMBERS(FjoRfh)

  const XKRMH& header() const { return header_; }
  FjoStr sourceEnvironment() const { return sourceEnvironment_; }
  FjoStr sourceName() const { return sourceName_; }
  FjoStr destinationEnvironment() const { return destinationEnvironment_; }
  FjoStr destinationName() const { return destinationName_; }
  bool setSourceEnvironment(const char* text);
  bool setSourceName(const char* text);
  bool setDestinationEnvironment(const char* text);
  bool setDestinationName(const char* text);
  FjoStr referenceType() const;
  void setReferenceType(const char* type);
  FjoBin instanceId() const;
  void setInstanceId(const unsigned char* id);
  bool setInstanceId(const FjoBin& id);

 private:
  bool setText(FjoStr& target, const char* text);
  void layOut();

  FjoStr destinationEnvironment_;
  FjoStr destinationName_;
  FjoStr sourceEnvironment_;
  FjoStr sourceName_;
  XKRMH header_;
};
using FjoReferenceHeader = FjoRfh;

class FjoWih : public FjoHdr {
 public:
  FJO_HEADER_MEMBERS(FjoWih)

  const XKWIH& header() const { return header_; }
  FjoStr serviceName() const;
  FjoStr serviceStep() const;
  void setServiceName(const char* name);
  void setServiceStep(const char* step);
  FjoBin messageToken() const;
  void setMessageToken(const unsigned char* token);
  bool setMessageToken(const FjoBin& token);

 private:
  XKWIH header_;
};
using FjoWorkHeader = FjoWih;

class FjoTih : public FjoHdr {
 public:
  FJO_HEADER_MEMBERS(FjoTih)

  const XKTIH& header() const { return header_; }
  long ADSDescriptor() const;
  long bridgeCompletionCode() const;
  long bridgeErrorOffset() const;
  long bridgeReasonCode() const;
  long bridgeReturnCode() const;
  long conversationalTask() const;
  long cursorPosition() const;
  long facilityKeepTime() const;
  long getWaitInterval() const;
  long linkType() const;
  long outputDataLength() const;
  long taskEndStatus() const;
  long UOWControl() const;
  long version() const;
  void setADSDescriptor(const long value);
  void setConversationalTask(const long value);
  void setCursorPosition(const long value);
  void setFacilityKeepTime(const long value);
  void setGetWaitInterval(const long value);
  void setLinkType(const long value);
  void setOutputDataLength(const long value);
  void setUOWControl(const long value);
  bool setVersion(const long version);

  FjoStr attentionIdentifier() const;
  FjoStr authenticator() const;
  FjoStr bridgeAbendCode() const;
  FjoStr bridgeCancelCode() const;
  FjoStr facilityLike() const;
  FjoStr function() const;
  FjoStr nextTransactionIdentifier() const;
  FjoStr replyToFormat() const;
  FjoStr startCode() const;
  FjoStr transactionIdentifier() const;
  void setAttentionIdentifier(const char* text);
  void setAuthenticator(const char* text);
  void setBridgeCancelCode(const char* text);
  void setFacilityLike(const char* text);
  void setReplyToFormat(const char* text);
  void setStartCode(const char* text);
  void setTransactionIdentifier(const char* text);

  FjoBin facilityToken() const;
  void setFacilityToken(const unsigned char* token);
  bool setFacilityToken(const FjoBin& token);

  static constexpr long kHighestVersion = 2;

 private:
  XKTIH header_;
};
using FjoTELKBridgeHeader = FjoTih;

class FjoYih : public FjoHdr {
 public:
  FJO_HEADER_MEMBERS(FjoYih)

  const XKYIH& header() const { return header_; }
  FjoStr logicalTerminalOverride() const;
  FjoStr messageFormatServicesMapName() const;
  FjoStr authenticator() const;
  FjoStr replyToFormat() const;
  void setLogicalTerminalOverride(const char* text);
  void setMessageFormatServicesMapName(const char* text);
  void setAuthenticator(const char* text);
  void setReplyToFormat(const char* text);
  FjoBin transactionInstanceId() const;
  void setTransactionInstanceId(const unsigned char* id);
  bool setTransactionInstanceId(const FjoBin& id);

 private:
  XKYIH header_;
};
using FjoYORBridgeHeader = FjoYih;

// A trigger message, and the character form a started program receives.
class FjoTrg : public FjoItm {
 public:
  FjoTrg();
  FjoTrg(const FjoTrg& other);
  ~FjoTrg() override;
  FjoTrg& operator=(const FjoTrg& other);
  bool copyOut(FjoMsg& message) override;
  bool pasteIn(FjoMsg& message) override;
  bool copyOut(XKTMC2* characterForm);

  const XKTM& triggerMessage() const { return trigger_; }
  FjoStr queueName() const;
  FjoStr processName() const;
  FjoStr triggerData() const;
  FjoStr applicationId() const;
  FjoStr environmentData() const;
  FjoStr userData() const;
  void setQueueName(const char* text);
  void setProcessName(const char* text);
  void setTriggerData(const char* text);
  void setApplicationId(const char* text);
  void setEnvironmentData(const char* text);
  void setUserData(const char* text);

 private:
  XKTM trigger_;
};
using FjoTrigger = FjoTrg;

#endif
