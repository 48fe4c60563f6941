/* Internal header of the client-call server: the one large buffer a connection keeps for calls
 * that do not fit a segment, sized in steps of 4096 bytes and given back after ten calls in a
 * row that used less than half of it. */
#ifndef XK_REMOTE_REUSABLE_BUFFER_H
#define XK_REMOTE_REUSABLE_BUFFER_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace xk::server {

class ReusableBuffer {
 public:
  ReusableBuffer() = default;
  ReusableBuffer(const ReusableBuffer&) = delete;
  ReusableBuffer& operator=(const ReusableBuffer&) = delete;
  ~ReusableBuffer() { std::free(data_); }

  // Storage for a call of `length` bytes (its old contents are not kept); null when none.
  uint8_t* reserve(uint32_t length) {
    if (length > size_) {
      std::free(data_);
      size_ = (uint64_t(length) + kStep) & ~uint64_t(kStep - 1);
      data_ = static_cast<uint8_t*>(std::malloc(size_t(size_)));
      if (data_ == nullptr) size_ = 0;
    }
    used_ = length;
    return data_;
  }

  // Grows to at least `length` bytes keeping what it holds; null when it cannot.
  uint8_t* grow(uint32_t length) {
    used_ = std::max<uint64_t>(used_, length);
    if (length <= size_) return data_;
    const uint64_t size = (uint64_t(length) + kStep) & ~uint64_t(kStep - 1);
    auto* larger = static_cast<uint8_t*>(std::realloc(data_, size_t(size)));
    if (larger == nullptr) return nullptr;
    data_ = larger;
    size_ = size;
    used_ = length;
    return data_;
  }

  uint8_t* data() const { return data_; }

  // The call that used the buffer is over.
  void done() {
    if (data_ == nullptr) return;
    smallCalls_ = used_ < size_ / 2 ? smallCalls_ + 1 : 0;
    if (smallCalls_ >= kSmallCallsBeforeFree) {
      std::free(data_);
      data_ = nullptr;
      size_ = 0;
      smallCalls_ = 0;
    }
    used_ = 0;
  }

 private:
  static constexpr uint32_t kStep = 4096;
  static constexpr uint32_t kSmallCallsBeforeFree = 10;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t used_ = 0;
  uint32_t smallCalls_ = 0;
};

}  // namespace xk::server

#endif
