/*
 * Encodes fields into length-prefixed frames, moves frames over a stream socket and decodes them
 * again. A FrameWriter is closed by finish before sendFrame; on the receiving side recvFrame or a
 * FrameReceiver yields the body that a FrameReader walks. The reader's failure flag is sticky:
 * after one short read, later reads fail as well, even if enough bytes remain for them.
 */
#include "wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_codec.h"

namespace xkqm {

ByteWriter& ByteWriter::u32(uint32_t v) {
  uint8_t b[4];
  xk::store_le32(b, v);
  bytes_.insert(bytes_.end(), b, b + 4);
  return *this;
}

ByteWriter& ByteWriter::raw(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
  return *this;
}

ByteWriter& ByteWriter::blob(const void* p, size_t n) {
  u32(uint32_t(n));
  return raw(p, n);
}

const std::vector<uint8_t>& FrameWriter::finish() {
  // The length word does not count itself: a buffer of 20 bytes announces 16.
  xk::store_le32(bytes_.data(), uint32_t(bytes_.size() - 4));
  return bytes_;
}

uint32_t FrameReader::u32() {
  if (failed_ || end_ - p_ < 4) {
    failed_ = true;
    return 0;
  }
  uint32_t v = xk::load_le32(p_);
  p_ += 4;
  return v;
}

void FrameReader::raw(void* out, size_t n) {
  if (failed_ || size_t(end_ - p_) < n) {
    failed_ = true;
    std::memset(out, 0, n);
    return;
  }
  std::memcpy(out, p_, n);
  p_ += n;
}

FrameReader::Span FrameReader::blobSpan() {
  uint32_t n = u32();
  // The length is compared with the bytes remaining instead of being added to p_, so a huge value
  // cannot carry the pointer past the end.
  if (failed_ || size_t(end_ - p_) < n) {
    failed_ = true;
    return {};
  }
  Span s{p_, n};
  p_ += n;
  return s;
}

namespace {

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool recvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

bool sendFrame(int fd, const std::vector<uint8_t>& frame) {
  return sendAll(fd, frame.data(), frame.size());
}

bool recvFrame(int fd, std::vector<uint8_t>& body, uint32_t maxFrame) {
  uint8_t head[4];
  if (!recvAll(fd, head, 4)) return false;
  uint32_t n = xk::load_le32(head);
  if (n > maxFrame) return false;
  // The buffer grows with what has arrived (at most doubling), never to a length word alone,
  // so a peer that announces a large frame and sends nothing holds no more than a first step.
  constexpr size_t kFirstStep = 64 * 1024;
  body.clear();
  size_t have = 0;
  while (have < n) {
    // A body of 200 KiB is taken in steps of 64, 64 and 72 KiB.
    size_t step = std::min(size_t(n) - have, std::max(have, kFirstStep));
    body.resize(have + step);
    if (!recvAll(fd, body.data() + have, step)) return false;
    have += step;
  }
  return true;
}

bool FrameReceiver::next(int fd, const uint8_t*& body, uint32_t& length) {
  // The reset waits until the next call because the body handed out last time still points into
  // the buffer.
  if (start_ == end_) start_ = end_ = 0;
  if (!hold(fd, 4)) return false;
  const uint32_t n = xk::load_le32(buffer_.data() + start_);
  if (n > maxFrame_ || !hold(fd, 4 + size_t(n))) return false;
  // The pointer is formed only after hold, which may have moved the bytes or reallocated the
  // buffer.
  body = buffer_.data() + start_ + 4;
  length = n;
  start_ += 4 + size_t(n);
  return true;
}

bool FrameReceiver::hold(int fd, size_t want) {
  // Room enough for most frames whole, so that one receive takes length word and body.
  constexpr size_t kSmallFrames = 4096;
  constexpr size_t kFirstStep = 64 * 1024;
  // Leftover bytes move to the front only when the space from start_ on cannot contain the wanted
  // amount.
  if (start_ > 0 && buffer_.size() - start_ < want) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ - start_ < want) {
    const size_t have = end_ - start_;
    // Growth happens only when the buffer is full. Waiting for a length word makes 4096 bytes; if
    // a 200 KiB body follows, the next size is 4096 + 65536 = 69632.
    if (end_ == buffer_.size())
      buffer_.resize(start_ + std::max(kSmallFrames, std::min(want, have + std::max(have, kFirstStep))));
    ssize_t k = ::recv(fd, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    end_ += size_t(k);
  }
  return true;
}

bool readMaxFrameSetting(const char* text, uint32_t& maxFrame) {
  maxFrame = kDefaultMaxFrame;
  if (text == nullptr || *text == '\0') return true;
  // strtoull would accept blanks and a sign, and would wrap a negative number, so the first
  // character must be a digit.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < kMinMaxFrame || v > kMaxFrame) return false;
  maxFrame = uint32_t(v);
  return true;
}

}  // namespace xkqm
