// Class library: the error holder every class derives from, and the items that travel in a
// message body: the abstract item, byte arrays and strings.
//
// No method throws. Every method returns a boolean (true for success) or a value and leaves
// the completion code (0 OK, 1 warning, 2 failed) and reason of a failure in the object.
// Classes are declared under their short names, which the library exports; the long names are
// aliases for applications.
#ifndef FJO_ITEMS_H
#define FJO_ITEMS_H

#include <stdint.h>

class FjoMsg;

class FjoErr {
 public:
  FjoErr() = default;
  FjoErr(const FjoErr& other);
  virtual ~FjoErr();
  FjoErr& operator=(const FjoErr& other);

  void clearErrorCodes();
  long completionCode() const { return completionCode_; }
  long reasonCode() const { return reasonCode_; }

 protected:
  // False, with 2 and XKRC_BUFFER_ERROR, unless the range can be read (written).
  bool checkReadPointer(const void* address, const unsigned int length);
  bool checkWritePointer(const void* address, const unsigned int length);
  void setErrorCodes(long completion, long reason);
  // Writes the trace text (when given), sets the codes and returns false.
  bool failed(const char* traceText, long reason, long completion = 2);
  void takeErrorCodes(const FjoErr& from) { setErrorCodes(from.completionCode(), from.reasonCode()); }
  // For an assignment made of several parts: the codes of seen replace (completion, reason)
  // when they are more severe (a higher completion code).
  static void keepMoreSevere(const FjoErr& seen, long& completion, long& reason) {
    if (seen.completionCode() <= completion) return;
    completion = seen.completionCode();
    reason = seen.reasonCode();
  }
  // For records that deliver results into other holders (a distribution list's members).
  static void setErrorCodesOf(FjoErr& target, long completion, long reason) {
    target.setErrorCodes(completion, reason);
  }

 private:
  int32_t completionCode_ = 0;
  int32_t reasonCode_ = 0;
};
using FjoError = FjoErr;

class FjoItm : public FjoErr {
 public:
  FjoItm() = default;
  FjoItm(const FjoItm& other) = default;
  ~FjoItm() override;
  FjoItm& operator=(const FjoItm& other) = default;

  // Writes this item into the message; reads it from the message's data position.
  virtual bool copyOut(FjoMsg& message) = 0;
  virtual bool pasteIn(FjoMsg& message) = 0;

  // True when the four bytes at the message's data position are structureId.
  static bool structureIdIs(const char* structureId, const FjoMsg& message);

 protected:
  // Makes the message hold exactly these bytes, described by format, encoding 546 and CCSID 0.
  // Room is found before the old contents go; a failure takes the message's codes.
  bool replaceMessage(FjoMsg& message, const void* data, unsigned int length, const char* format);
};
using FjoItem = FjoItm;

class FjoBin : public FjoItm {
 public:
  FjoBin() = default;
  FjoBin(const void* data, const unsigned int length);
  FjoBin(const FjoBin& other);
  FjoBin(FjoBin&& other) noexcept;
  ~FjoBin() override;
  FjoBin& operator=(const FjoBin& other);
  bool operator==(const FjoBin& other) const;

  void clear();
  bool isNull() const;
  bool setDataLength(const unsigned int length);
  bool set(const void* data, const unsigned int length);
  unsigned int dataLength() const { return length_; }
  const unsigned char* dataPointer() const { return data_; }

  // Copies into a fixed field, padding the rest of it.
  bool copyOut(void* buffer, const unsigned int length, const char pad);
  bool copyOut(FjoMsg& message) override;
  bool pasteIn(FjoMsg& message) override;

 private:
  // New storage of length bytes (a copy of data unless null) in place of the old.
  bool replaceWith(const void* data, unsigned int length);

  unsigned char* data_ = nullptr;  // null exactly when length_ is 0
  uint32_t length_ = 0;
};
using FjoBinary = FjoBin;

class FjoStr : public FjoItm {
 public:
  FjoStr() = default;
  FjoStr(const char c);
  FjoStr(const char* text);
  FjoStr(const void* data, const unsigned int length);
  FjoStr(const FjoStr& other);
  FjoStr(FjoStr&& other) noexcept;
  ~FjoStr() override;
  FjoStr& operator=(const FjoStr& other);
  void swap(FjoStr& other);

  bool assign(const FjoStr& other);
  unsigned int length() const;
  unsigned int storageSize() const { return size_; }
  const char* text() const { return text_ != nullptr ? text_ : ""; }
  bool setStorage(const unsigned int size);
  bool set(const char* data, const unsigned int length);

  FjoStr operator()(const unsigned int offset, const unsigned int length) const;
  FjoStr concatenate(const FjoStr& first, const FjoStr& second) const;
  FjoStr operator+(const FjoStr& other) const;
  FjoStr operator+(const char c) const;
  FjoStr operator+(const char* text) const;
  FjoStr operator+(const long number) const;
  FjoStr operator+(const double number) const;
  FjoStr& operator+=(const FjoStr& other);
  FjoStr& operator+=(const char c);
  FjoStr& operator+=(const char* text);
  FjoStr& operator+=(const long number);
  FjoStr& operator+=(const double number);

  bool pasteIn(const long number);
  // format holds one floating conversion (and any "%%"); the text must fit in 20 bytes.
  bool pasteIn(const double number, const char* format);
  bool pasteIn(const void* data, const unsigned int length);

  short compare(const FjoStr& other) const;  // -1, 0 or 1
  bool find(const FjoStr& target);
  bool find(const FjoStr& target, unsigned int& offset);
  FjoStr upperCase() const;
  unsigned int stripLeading(const char c);
  unsigned int stripTrailing(const char c);

  // Copies text into a fixed field of size bytes, padded with pad; no NUL unless pad is NUL.
  // The codes of the copy are the calling thread's (copyCompletionCode, copyReasonCode).
  static bool copy(char* destination, const unsigned int size, const char* source, const char pad);
  static long copyCompletionCode();
  static long copyReasonCode();
  bool copyOut(char* destination, const unsigned int size, const char pad);

  // Tokenisers: each returns the number of characters consumed, 0 when nothing was found.
  unsigned int copyOut(long& number) const;
  unsigned int cutOut(long& number);
  unsigned int copyOut(FjoStr& token, const char delimiter) const;
  unsigned int copyOut1(FjoStr& token, const char delimiter) const;
  unsigned int cutOut(FjoStr& token, const char delimiter);

  bool copyOut(FjoMsg& message) override;
  bool pasteIn(FjoMsg& message) override;

  // The string class lock.
  static bool lock();
  static bool unlock();

 private:
  char* allocateStorage(unsigned int size, const char* failureText, long completion);
  bool append(const char* data, unsigned int length, bool dotsForNuls);
  FjoStr& takeJoined(FjoStr&& joined);
  void dropLeading(unsigned int count);
  static FjoStr join(const char* first, unsigned int firstLength, const char* second,
                     unsigned int secondLength);

  char* text_ = nullptr;  // NUL-terminated; null without storage
  uint32_t size_ = 0;     // bytes owned, at least the text and its NUL
};
using FjoString = FjoStr;

// True for a tab or a blank.
bool WhiteSpace(const char c);

#endif
