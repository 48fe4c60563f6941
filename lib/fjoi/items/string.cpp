// Owned texts: storage, setting, substrings, comparison, searching and message transfer.
#include <cctype>
#include <cstring>

#include "fjo_message.h"
#include "fjo_storage.h"
#include "fjo_trace.h"
#include "string_lock.h"

namespace {
const char kStringFormat[XK_FORMAT_LENGTH + 1] = "XKSTR   ";
const char kNoStorage[] = "FjoString::setStorage (error): storage not available";
}  // namespace

// size_ counts the storage with its terminator, so one character takes 2.
FjoStr::FjoStr(const char c) {
  text_ = allocateStorage(2, "FjoString::FjoString (warning): storage not available", XKCC_WARNING);
  if (text_ == nullptr) return;
  size_ = 2;
  text_[0] = c;
  text_[1] = '\0';
}

// Null and empty texts get no storage at all: text_ stays null and size_ stays 0, a state the
// other methods have to allow for.
FjoStr::FjoStr(const char* text) {
  if (text == nullptr || *text == '\0') return;
  uint32_t size = uint32_t(std::strlen(text) + 1);
  text_ = allocateStorage(size, "FjoString::FjoString (warning): storage not available", XKCC_WARNING);
  if (text_ == nullptr) return;
  size_ = size;
  std::memcpy(text_, text, size);
}

FjoStr::FjoStr(const void* data, const unsigned int length) { pasteIn(data, length); }

FjoStr::FjoStr(const FjoStr& other) : FjoItm(other) { assign(other); }

FjoStr::FjoStr(FjoStr&& other) noexcept : FjoItm(other), text_(other.text_), size_(other.size_) {
  other.text_ = nullptr;
  other.size_ = 0;
}

FjoStr::~FjoStr() { fjo::release(text_); }

FjoStr& FjoStr::operator=(const FjoStr& other) {
  if (this == &other) return *this;
  FjoItm::operator=(other);
  assign(other);
  return *this;
}

// Exchanges the storage only; each object keeps its own error codes.
void FjoStr::swap(FjoStr& other) {
  std::swap(text_, other.text_);
  std::swap(size_, other.size_);
}

// Leaves text_ and size_ alone, so a caller can fail without losing its text. The caller picks the
// severity: constructors and join pass a warning, the methods that change a string pass a failure.
char* FjoStr::allocateStorage(unsigned int size, const char* failureText, long completion) {
  auto* fresh = static_cast<char*>(fjo::allocate(size));
  if (fresh == nullptr) {
    FjoTrc::traceMessage(failureText);
    setErrorCodes(completion, XKRC_STORAGE_NOT_AVAILABLE);
  }
  return fresh;
}

// Copies the whole storage, including bytes behind the first NUL, so both strings end with the
// same size_.
bool FjoStr::assign(const FjoStr& other) {
  if (this == &other) return true;
  if (!setStorage(other.size_)) return false;
  if (size_ > 0) std::memcpy(text_, other.text_, size_);
  return true;
}

// Measured up to the first NUL each time. It can be well below size_ - 1, because stripping
// shortens the text without shrinking its storage.
unsigned int FjoStr::length() const { return text_ != nullptr ? uint32_t(std::strlen(text_)) : 0; }

// The size includes the terminator. Cutting "HELLO" from 6 to 4 keeps 4 bytes and then overwrites
// the last, which leaves "HEL"; growing it to 10 adds 4 NULs. Size 0 releases the text.
bool FjoStr::setStorage(const unsigned int size) {
  if (size == size_) return true;
  char* fresh = nullptr;
  if (size > 0) {
    fresh = allocateStorage(size, kNoStorage, XKCC_FAILED);
    if (fresh == nullptr) return false;  // the old text stays
    uint32_t kept = size < size_ ? size : size_;
    if (kept > 0) std::memcpy(fresh, text_, kept);
    // New bytes are NULs, and a cut text keeps a terminator in its last byte.
    std::memset(fresh + kept, 0, size - kept);
    if (size < size_) fresh[size - 1] = '\0';
  }
  fjo::release(text_);
  text_ = fresh;
  size_ = size;
  return true;
}

bool FjoStr::set(const char* data, const unsigned int length) {
  if (length == 0) return setStorage(0);
  if (data == nullptr) {
    FjoTrc::traceMessage("FjoString::set (error): null pointer");
    setErrorCodes(XKCC_FAILED, XKRC_NULL_POINTER);
    return false;
  }
  if (!checkReadPointer(data, length)) return false;
  // A terminator is added only when the data has none: 8 characters without a NUL take 9 bytes,
  // while data with a NUL anywhere keeps its length and reads as the part before it.
  bool terminated = std::memchr(data, '\0', length) != nullptr;
  uint32_t size = terminated ? length : length + 1;
  char* fresh = allocateStorage(size, kNoStorage, XKCC_FAILED);
  if (fresh == nullptr) return false;
  std::memcpy(fresh, data, length);
  if (!terminated) fresh[length] = '\0';
  // Released only after the copy, so data may point into this string's own storage.
  fjo::release(text_);
  text_ = fresh;
  size_ = size;
  return true;
}

// Length 0 means up to the end. With "ABCDE", (1, 3) gives "BCD" and (3, 0) gives "DE", while (3,
// 3) would end at 6, beyond the length 5, and gives an empty string rather than a shorter one. The
// 64-bit sum can't wrap.
FjoStr FjoStr::operator()(const unsigned int offset, const unsigned int length) const {
  uint64_t textLength = this->length();
  uint64_t resolved = length;
  if (length == 0) resolved = offset <= textLength ? textLength - offset : 0;
  if (resolved == 0 || offset + resolved > textLength) return FjoStr();
  return join(text_ + offset, uint32_t(resolved), nullptr, 0);
}

short FjoStr::compare(const FjoStr& other) const {
  bool empty = length() == 0, otherEmpty = other.length() == 0;
  // Settled before strcmp because text_ may be null. A string without storage equals one that
  // holds just a NUL, and an empty string sorts before any other.
  if (empty || otherEmpty) return short(empty == otherEmpty ? 0 : empty ? -1 : 1);
  int c = std::strcmp(text_, other.text_);
  return short(c < 0 ? -1 : c > 0 ? 1 : 0);
}

bool FjoStr::find(const FjoStr& target) {
  unsigned int offset = 0;
  return find(target, offset);
}

// The offset is both the start and the result. Searching "ABCAB" for "AB" from 1 sets it to 3. An
// empty target succeeds and leaves it alone, as does a target that no longer fits, which fails.
bool FjoStr::find(const FjoStr& target, unsigned int& offset) {
  uint64_t targetLength = target.length();
  if (targetLength == 0) return true;
  uint64_t textLength = length();
  if (offset + targetLength > textLength) return false;
  for (uint64_t at = offset; at + targetLength <= textLength; ++at) {
    if (text_[at] == target.text_[0] && std::memcmp(text_ + at, target.text_, targetLength) == 0) {
      offset = uint32_t(at);
      return true;
    }
  }
  // The first position not yet ruled out, from which a search can resume once text is appended: a
  // target of 2 missed in a text of 5 gives 4.
  offset = uint32_t(textLength - targetLength + 1);
  return false;
}

// Works on a copy made by join. The cast to unsigned char is needed because toupper is undefined
// for negative values other than EOF.
FjoStr FjoStr::upperCase() const {
  FjoStr upper = join(text(), length(), nullptr, 0);
  for (char* p = upper.text_; p != nullptr && *p != '\0'; ++p)
    *p = char(std::toupper(static_cast<unsigned char>(*p)));
  return upper;
}

void FjoStr::dropLeading(unsigned int count) {
  // The extra 1 moves the terminator along. The caller has to make sure that there is storage and
  // that count does not exceed the length; size_ stays as it was.
  std::memmove(text_, text_ + count, length() - count + 1);
}

unsigned int FjoStr::stripLeading(const char c) {
  if (c == '\0') {
    FjoTrc::traceMessage("FjoString::stripLeading (information): cannot strip nulls");
    return 0;
  }
  // The scan needs no length check: c is not NUL, so it stops at the terminator at the latest.
  unsigned int count = 0;
  while (text_ != nullptr && text_[count] == c) ++count;
  if (count > 0) dropLeading(count);
  return count;
}

unsigned int FjoStr::stripTrailing(const char c) {
  if (c == '\0') {
    FjoTrc::traceMessage("FjoString::stripTrailing (information): cannot strip nulls");
    return 0;
  }
  unsigned int end = length(), kept = end;
  while (kept > 0 && text_[kept - 1] == c) --kept;
  // The text is cut in place by an earlier terminator, and the storage keeps its size.
  if (kept < end) text_[kept] = '\0';
  return end - kept;
}

// The terminator is not sent, which is why pasteIn accepts data without one.
bool FjoStr::copyOut(FjoMsg& message) {
  return replaceMessage(message, text_, length(), kStringFormat);
}

bool FjoStr::pasteIn(FjoMsg& message) {
  if (!message.formatIs(kStringFormat)) {
    FjoTrc::traceMessage("FjoString::pasteIn (error): wrong message format");
    setErrorCodes(XKCC_FAILED, XKRC_INCONSISTENT_FORMAT);
    return false;
  }
  uint64_t count = message.dataLength();
  if (count == 0) return true;
  bool terminated = message.dataPointer()[count - 1] == '\0';
  // Five bytes without a closing NUL need 6; the sum is made in 64 bits so that the largest count
  // can't wrap to 0.
  uint64_t needed = terminated ? count : count + 1;
  if (needed > UINT32_MAX) {
    FjoTrc::traceMessage(kNoStorage);
    setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
    return false;
  }
  // Storage that is already large enough is reused, so size_ may stay above what the new text
  // needs.
  if (needed > size_) {
    char* fresh = allocateStorage(uint32_t(needed), kNoStorage, XKCC_FAILED);
    if (fresh == nullptr) return false;
    // Makes the new storage a valid empty string in case the read below fails.
    fresh[0] = '\0';
    fjo::release(text_);
    text_ = fresh;
    size_ = uint32_t(needed);
  }
  if (!message.read(uint32_t(count), text_)) {
    takeErrorCodes(message);
    return false;
  }
  if (!terminated) text_[count] = '\0';
  return true;
}

namespace fjo {
FjoClassLock& stringLock() {
  // Built on the first call, so the lock is ready even for code that runs during static
  // initialisation.
  static FjoClassLock gpsemString;
  return gpsemString;
}
}  // namespace fjo

bool FjoStr::lock() { return fjo::stringLock().lock(); }
bool FjoStr::unlock() { return fjo::stringLock().unlock(); }

bool WhiteSpace(const char c) { return c == '\t' || c == ' '; }
