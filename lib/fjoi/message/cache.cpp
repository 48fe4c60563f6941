// The data buffer: growth, reading and writing at the data offset, lent buffers.
#include <cstring>

#include "fjo_message.h"
#include "fjo_storage.h"
#include "fjo_trace.h"

FjoCac::FjoCac(const FjoCac& other) : FjoErr() { *this = other; }

FjoCac::~FjoCac() {
  // automatic_ marks a buffer this object owns; a lent one stays with the application.
  if (automatic_) fjo::release(buffer_);
}

// What is left to read from the offset on. The subtraction relies on offset_ never passing
// length_, which the methods below maintain.
unsigned int FjoCac::dataLength() const { return size_ == 0 ? 0 : length_ - offset_; }

bool FjoCac::setMessageLength(const unsigned int length) {
  if (size_ < length && !resizeBuffer(length)) return false;
  // Bytes that become part of the message are never stale.
  if (length > length_) std::memset(buffer_ + length_, 0, length - length_);
  length_ = length;
  // Keeps the offset within the message, so that dataLength can't wrap below zero.
  if (offset_ > length_) offset_ = length_;
  return true;
}

// Empties the message but keeps the buffer for the next one.
bool FjoCac::clearMessage() { return setMessageLength(0); }

bool FjoCac::setDataOffset(const unsigned int offset) {
  // An offset past the end lengthens the message: with length 10, offset 16 adds six zero bytes
  // and makes the length 16.
  if (offset > length_ && !setMessageLength(offset)) return false;
  offset_ = offset;
  return true;
}

// Only an owned buffer can change size. Shrinking below the message succeeds with a warning: a
// message of 100 with offset 80, resized to 50, ends with length and offset both 50.
bool FjoCac::resizeBuffer(const unsigned int size) {
  if (!automatic_) {
    FjoTrc::traceMessage("FjoCache::resizeBuffer (error): user buffer cannot be resized");
    setErrorCodes(XKCC_FAILED, XKRC_BUFFER_NOT_AUTOMATIC);
    return false;
  }
  if (size == size_) return true;
  if (length_ > size) {
    FjoTrc::traceMessage("FjoCache::resizeBuffer (warning): data truncated");
    setErrorCodes(XKCC_WARNING, XKRC_DATA_TRUNCATED);
  }
  if (size == 0) {
    fjo::release(buffer_);
    buffer_ = nullptr;
    size_ = length_ = offset_ = 0;
    return true;
  }
  auto* fresh = static_cast<char*>(fjo::allocate(size));
  if (fresh == nullptr) {
    FjoTrc::traceMessage("FjoCache::resizeBuffer (error): storage not available");
    setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
    return false;
  }
  bool hadBuffer = buffer_ != nullptr;
  uint32_t kept = length_ < size ? length_ : size;
  if (kept > 0) std::memcpy(fresh, buffer_, kept);
  // Released only after the new buffer is filled, so a failed allocation above leaves the message
  // whole.
  fjo::release(buffer_);
  buffer_ = fresh;
  size_ = size;
  length_ = kept;
  offset_ = !hadBuffer ? 0 : offset_ < size ? offset_ : size;
  return true;
}

bool FjoCac::moreBytes(const unsigned int count) {
  // Room is counted from the offset, not from the end of the message, so bytes after the offset
  // count as space to overwrite.
  if (size_ - offset_ >= count) return true;
  if (!automatic_) {
    FjoTrc::traceMessage("FjoCache::moreBytes (error): insufficient buffer");
    setErrorCodes(XKCC_FAILED, XKRC_INSUFFICIENT_BUFFER);
    return false;
  }
  uint64_t needed = uint64_t(offset_) + count;
  if (needed > UINT32_MAX) {
    FjoTrc::traceMessage("FjoCache::moreBytes (error): storage not available");
    setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
    return false;
  }
  uint64_t doubled = uint64_t(size_) * 2;
  // Doubling keeps repeated small writes from reallocating each time. With size 100, offset 90 and
  // count 20, the need is 110 and the buffer grows to 200. Where doubling would pass 32 bits, the
  // exact need is used.
  uint64_t size = doubled > needed ? doubled : needed;
  return resizeBuffer(uint32_t(size > UINT32_MAX ? needed : size));
}

// All checks come before the copy, so a refused read moves neither data nor offset.
bool FjoCac::read(const unsigned int count, char*& destination) {
  if (dataLength() < count) {
    FjoTrc::traceMessage("FjoCache::read (error): insufficient data");
    setErrorCodes(XKCC_FAILED, XKRC_INSUFFICIENT_DATA);
    return false;
  }
  if (count == 0) return true;
  if (destination == nullptr) {
    FjoTrc::traceMessage("FjoCache::read (error): null data pointer");
    setErrorCodes(XKCC_FAILED, XKRC_NULL_POINTER);
    return false;
  }
  if (!checkWritePointer(destination, count)) return false;
  std::memmove(destination, buffer_ + offset_, count);
  offset_ += count;
  return true;
}

bool FjoCac::write(const unsigned int count, const char* source) {
  if (!moreBytes(count)) return false;
  if (count == 0) return true;
  if (source == nullptr) {
    FjoTrc::traceMessage("FjoCache::write (error): null data pointer");
    setErrorCodes(XKCC_FAILED, XKRC_NULL_POINTER);
    return false;
  }
  if (!checkReadPointer(source, count) || !checkWritePointer(buffer_ + offset_, count)) return false;
  std::memmove(buffer_ + offset_, source, count);
  offset_ += count;
  // Writing inside the message overwrites without lengthening it: with length 100 and offset 20,
  // writing 10 bytes moves the offset to 30 and leaves the length at 100.
  if (offset_ > length_) length_ = offset_;
  return true;
}

// Shifts the message back and zeroes the gap: with length 100 and count 32, the old bytes end up
// at 32 to 131 and the length is 132. The offset is 0 afterwards.
bool FjoCac::makeRoomAtFront(const unsigned int count) {
  uint64_t total = uint64_t(count) + length_;
  if (total > UINT32_MAX) {
    FjoTrc::traceMessage("FjoCache::moreBytes (error): storage not available");
    setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
    return false;
  }
  // Room for the whole message from the start of the buffer.
  uint32_t offset = offset_;
  // moreBytes measures from the offset, so it has to be 0 while the total is requested; a refusal
  // puts the old value back.
  offset_ = 0;
  if (!moreBytes(uint32_t(total))) {
    offset_ = offset;
    return false;
  }
  if (count > 0) {
    std::memmove(buffer_ + count, buffer_, length_);
    std::memset(buffer_, 0, count);
  }
  length_ = uint32_t(total);
  return true;
}

// A size above 0 switches to the lent buffer. Size 0 returns from a lent buffer to an owned, still
// unallocated one, or merely empties the buffer already owned.
bool FjoCac::useEmptyBuffer(const char* buffer, const unsigned int size) {
  if (size > 0 && buffer == nullptr) {
    FjoTrc::traceMessage("FjoCache::useEmpty/FullBuffer (error): length but no pointer");
    setErrorCodes(XKCC_FAILED, XKRC_NULL_POINTER);
    return false;
  }
  if (size > 0) {
    if (!checkReadPointer(buffer, size)) return false;
    // Done only after the checks, so a refused buffer leaves the present one in use.
    if (automatic_) fjo::release(buffer_);
    // The application lends the buffer for writing: the message is built in it.
    buffer_ = const_cast<char*>(buffer);
    size_ = size;
    automatic_ = 0;
  } else if (!automatic_) {
    buffer_ = nullptr;
    size_ = 0;
    automatic_ = 1;
  }
  length_ = offset_ = 0;
  return true;
}

bool FjoCac::useFullBuffer(const char* buffer, const unsigned int size) {
  if (!useEmptyBuffer(buffer, size)) return false;
  // The whole lent buffer is message data, to be read from offset 0.
  length_ = size;
  return true;
}

FjoCac& FjoCac::operator=(const FjoCac& other) {
  if (this == &other) return *this;
  FjoErr::operator=(other);
  if (size_ < other.length_ && automatic_) resizeBuffer(other.length_);
  // Reached with too little room when the buffer is lent or could not grow. The copy is then cut:
  // a lent buffer of 50 takes the first 50 bytes of a message of 80.
  if (size_ < other.length_) {
    FjoTrc::traceMessage("FjoCache::operator = (warning): data truncated");
    setErrorCodes(XKCC_WARNING, XKRC_DATA_TRUNCATED);
  }
  uint32_t n = size_ < other.length_ ? size_ : other.length_;
  if (n > 0 && (buffer_ == nullptr || other.buffer_ == nullptr)) {
    FjoTrc::traceMessage("FjoCache::operator = (warning): buffer addressing problem, data truncated");
    setErrorCodes(XKCC_WARNING, XKRC_DATA_TRUNCATED);
    n = 0;
  }
  if (n > 0) std::memcpy(buffer_, other.buffer_, n);
  length_ = n;
  // Clamped first, because setDataOffset leaves the offset as it is when it fails.
  if (offset_ > length_) offset_ = length_;
  setDataOffset(other.offset_);
  return *this;
}
