/*
 * Plays the partner on a thread of its own: the constructor opens a loopback listener, and the
 * thread accepts one connection, reads segment by segment, records each one and sends what the
 * next step makes of it. Once the steps run out it only records. The thread ends when the caller
 * closes, a read or send fails, a wait times out, or a step returns nothing. The recorded segments
 * are shared without a lock, so received() joins the thread before it reads them.
 */
#include "scripted_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "byte_codec.h"

namespace xk::test {
namespace {

// Bounds each single wait, not the whole conversation.
constexpr int kWaitMs = 10000;

bool readFully(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kWaitMs) <= 0) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool readSegment(int fd, Segment& out) {
  uint8_t head[8];
  if (!readFully(fd, head, sizeof head)) return false;
  // The length counts the 8 header bytes too, so less than 8 would wrap the subtraction below.
  const uint32_t length = load_be32(head + 4);
  if (length < 8 || length > 1 << 20) return false;
  out.assign(head, head + 8);
  out.resize(length);
  return readFully(fd, out.data() + 8, length - 8);
}

}  // namespace

ScriptedResponder::ScriptedResponder(std::vector<Step> steps) : steps_(std::move(steps)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one. Listening starts before the thread does, so
  // a caller can connect at once.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("scripted responder cannot listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedResponder::~ScriptedResponder() {
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedResponder::serve() {
  pollfd pfd{listener_, POLLIN, 0};
  if (poll(&pfd, 1, kWaitMs) <= 0) return;
  const int fd = ::accept(listener_, nullptr, nullptr);
  if (fd < 0) return;
  size_t step = 0;
  Segment segment;
  while (readSegment(fd, segment)) {
    received_.push_back(segment);
    if (step >= steps_.size()) continue;
    Segment reply = steps_[step++](segment);
    if (reply.empty()) break;
    // Filled in here so that a step may resize its answer freely; the answer needs at least 8
    // bytes.
    store_be32(reply.data() + 4, uint32_t(reply.size()));
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size())) break;
  }
  ::close(fd);
}

std::vector<Segment> ScriptedResponder::received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

Segment answerProposal(const Segment& proposal, uint8_t errorFlags1, uint8_t errorFlags2,
                       const std::function<void(Segment&)>& change) {
  Segment s = proposal;
  s[10] = (errorFlags1 || errorFlags2) ? 0x02 : 0x00;
  if (s.size() > 35) {
    s[34] = errorFlags1;
    s[35] = errorFlags2;
  }
  if (change) change(s);
  return s;
}

Segment statusSegment(const Segment& inReplyTo, uint8_t control, uint32_t code, uint32_t value,
                      bool withValue) {
  Segment s(28, 0);
  std::memcpy(s.data(), "TSH ", 4);
  s[8] = 2;
  s[9] = 5;
  s[10] = control;
  store_le32(s.data() + 20, 546);
  s[24] = inReplyTo[24];
  s[25] = inReplyTo[25];
  if (code != 0) {
    // The error data count their own length field: 4 + 4 is 8, or 12 with the value.
    s.resize(withValue ? 40 : 36);
    store_le32(s.data() + 28, withValue ? 12 : 8);
    store_le32(s.data() + 32, code);
    if (withValue) store_le32(s.data() + 36, value);
  }
  return s;
}

}  // namespace xk::test
