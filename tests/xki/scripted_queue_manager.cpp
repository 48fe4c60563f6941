/*
 * Listens on a loopback port and plays the server side of the call protocol with one thread per
 * accepted connection. Each thread reads whole segments, joins those of a call until one carries
 * the last flag, records the call, then builds a reply and sends it in segments. Recorded calls,
 * counters, scripted answers and the message queue are shared by the connections under one mutex,
 * while the call being joined and a reply held back for a heartbeat belong to the connection's own
 * thread. An answer is looked up when its call is complete, so it must be set before then.
 */
#include "scripted_queue_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "byte_codec.h"
#include "scripted_responder.h"
#include "xki_codec.h"

namespace xk::test {
namespace {

constexpr int kPollMs = 100;
constexpr uint32_t kHeader = 28, kCallHeader = 44;
constexpr uint32_t kLargestSegment = 32000;  // below any transmission size a client proposes
constexpr uint8_t kInitialData = 1, kStatus = 5, kUserId = 8, kHeartbeat = 9;
constexpr uint8_t kFirst = 0x10, kLast = 0x20;
constexpr size_t kInitialChannelName = 52;
constexpr uint8_t kConn = 0x81, kOpen = 0x83, kGet = 0x85, kPut = 0x86, kPut1 = 0x87,
                  kInq = 0x89, kBack = 0x8B;
constexpr int32_t kNoMessage = 2033, kTruncatedAccepted = 2079;

// A read past the end gives 0 instead of failing, so a cut-off record looks like one with version,
// count or length 0. Callers must still check the size before they copy.
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
  return at + 4 <= v.size() ? load_le32(v.data() + at) : 0;
}

void appendLe32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  store_le32(b, x);
  v.insert(v.end(), b, b + 4);
}

// Length on the wire of the record at `at` (by its version word), 0 when it is not one.
uint32_t recordLength(const RecordMap& map, const std::vector<uint8_t>& p, size_t at) {
  const VersionLength* v = findVersion(map, int32_t(le32(p, at + 4)));
  return v != nullptr && at + v->wire <= p.size() ? v->wire : 0;
}

// An object descriptor with its object and response records.
size_t describedObjectLength(const std::vector<uint8_t>& p, size_t at) {
  const uint32_t length = recordLength(kXkodMap, p, at);
  // Below version 2 the record fields from byte 168 on are not read, and the descriptor counts as
  // its own length alone.
  if (length == 0 || int32_t(le32(p, at + 4)) < 2) return length;
  const uint32_t records = le32(p, at + 168);
  // Each kind of record counts only when its own word is nonzero. With 3 records and both words
  // set, 3 * 96 + 3 * 8 = 312 bytes follow the descriptor.
  return length + (le32(p, at + 184) != 0 ? records * 96 : 0) +
         (le32(p, at + 188) != 0 ? records * 8 : 0);
}

// Put-message options with their put-message and response records.
size_t describedPutOptionsLength(const std::vector<uint8_t>& p, size_t at) {
  const uint32_t length = recordLength(kXkpmoMap, p, at);
  if (length == 0 || int32_t(le32(p, at + 4)) < 2) return length;
  const uint32_t records = le32(p, at + 128);
  // Unlike the 96-byte object records, a put-message record has no fixed size; it is worked out
  // from the word at byte 132.
  return length +
         (le32(p, at + 136) != 0 ? records * putMsgRecordLength(int32_t(le32(p, at + 132))) : 0) +
         (le32(p, at + 140) != 0 ? records * 8 : 0);
}

// Waits in slices of kPollMs so that a silent client cannot keep the thread from noticing the stop
// flag. False means stopping, end of stream or a receive error, and the bytes read until then are
// of no use.
bool readFully(int fd, uint8_t* p, size_t n, const std::atomic<bool>& stopping) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, kPollMs);
    if (stopping) return false;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool readSegment(int fd, std::vector<uint8_t>& out, const std::atomic<bool>& stopping) {
  uint8_t head[8];
  if (!readFully(fd, head, sizeof head, stopping)) return false;
  const uint32_t length = load_be32(head + 4);
  // The length counts the whole segment, these 8 bytes included. The lower bound lets callers read
  // any byte of the 28-byte header unchecked; the upper one, 1 MiB, keeps a bad length from
  // causing a huge allocation.
  if (length < kHeader || length > 1u << 20) return false;
  out.assign(head, head + 8);
  out.resize(length);
  return readFully(fd, out.data() + 8, length - 8, stopping);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the test
// process. The socket is blocking, so a short count is taken as failure and not continued.
bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::vector<uint8_t> segmentHeader(const std::vector<uint8_t>& inReplyTo, uint8_t type,
                                   uint8_t control) {
  std::vector<uint8_t> s(kHeader, 0);
  std::memcpy(s.data(), "TSH ", 4);
  s[8] = 2;
  s[9] = type;
  s[10] = control;
  store_le32(s.data() + 20, 546);
  // These two bytes are echoed from the segment being answered, which must therefore hold at least
  // 26 bytes.
  s[24] = inReplyTo[24];
  s[25] = inReplyTo[25];
  // The length is big-endian, unlike the little-endian word at byte 20. It covers the bare header,
  // so whoever appends data must store it again.
  store_be32(s.data() + 4, kHeader);
  return s;
}

// Sends a whole reply (call header included) in segments no longer than kLargestSegment.
bool sendReply(int fd, const std::vector<uint8_t>& reply) {
  size_t at = 0;
  bool first = true;
  while (first || at < reply.size()) {
    std::vector<uint8_t> s;
    size_t room = kLargestSegment;
    if (first) {
      // The reply must hold at least the 44-byte call header. Only the first segment carries it;
      // later ones have the plain 28-byte header. With 40000 bytes of parameters the first segment
      // takes 31956 and is 32000 long, the second takes 8044 and is 8072 long.
      s.assign(reply.begin(), reply.begin() + kCallHeader);
      at = kCallHeader;
      room -= kCallHeader;
    } else {
      s = segmentHeader(reply, reply[9], 0);
      room -= kHeader;
    }
    const size_t n = std::min(room, reply.size() - at);
    s.insert(s.end(), reply.begin() + long(at), reply.begin() + long(at + n));
    at += n;
    // A reply that fits in one segment gets both flags, 0x30; a middle segment gets neither.
    s[10] = uint8_t((first ? kFirst : 0) | (at == reply.size() ? kLast : 0));
    store_be32(s.data() + 4, uint32_t(s.size()));
    if (!sendAll(fd, s)) return false;
    first = false;
  }
  return true;
}

}  // namespace

ScriptedQueueManager::ScriptedQueueManager() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still 0, so the system picks a free one, and getsockname reads it
  // back into the same structure.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("scripted queue manager cannot listen");
  }
  port_ = ntohs(a.sin_port);
  // Started last, because the thread uses the listening socket at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedQueueManager::~ScriptedQueueManager() {
  stopping_ = true;
  // The acceptor must end first; after that no thread can be added to servers_.
  acceptor_.join();
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    servers.swap(servers_);
  }
  // Joined without the mutex, since each server takes it on its way out and would otherwise wait
  // forever.
  for (std::thread& t : servers) t.join();
  ::close(listener_);
}

std::string ScriptedQueueManager::connectionName() const {
  return "127.0.0.1(" + std::to_string(port_) + ")";
}

// A later answer for the type replaces this one, and a default CallAnswer brings back normal
// handling.
void ScriptedQueueManager::answer(uint8_t requestType, CallAnswer how) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[requestType] = how;
}

bool ScriptedQueueManager::waitForClosedConnections(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  // closed_ counts from construction and never goes down, so n is a running total, not the number
  // of further closings. The result is false if the ten seconds pass first.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ >= n; });
}

size_t ScriptedQueueManager::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ended connections stay in servers_ until destruction, so they are counted too.
  return servers_.size();
}

std::vector<ReceivedCall> ScriptedQueueManager::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Works on a copy of the record. A call appears once its last segment has arrived, even if the
// connection is then dropped without a reply.
std::vector<uint8_t> ScriptedQueueManager::callTypes(int connection) const {
  std::vector<uint8_t> types;
  for (const ReceivedCall& c : calls()) {
    if (c.connection == connection) types.push_back(c.type);
  }
  return types;
}

size_t ScriptedQueueManager::heartbeatEchoes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return echoes_;
}

size_t ScriptedQueueManager::closingStatuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

void ScriptedQueueManager::acceptLoop() {
  while (!stopping_) {
    pollfd pfd{listener_, POLLIN, 0};
    // Polling instead of blocking in accept lets the loop see the stop flag within about kPollMs.
    if (poll(&pfd, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Number and thread are made under one lock, so a connection's number is its index in
    // servers_.
    const int connection = int(servers_.size());
    servers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

std::vector<std::string> ScriptedQueueManager::initialChannelNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialChannelNames_;
}

void ScriptedQueueManager::serve(int fd, int connection) {
  std::vector<uint8_t> segment, pendingReply;
  ReceivedCall call{};
  while (readSegment(fd, segment, stopping_)) {
    const uint8_t type = segment[9], control = segment[10];
    if (type == kInitialData) {
      // The name is 20 bytes from byte 52, so 72 bytes are needed. A shorter segment is still
      // answered but leaves no name.
      if (segment.size() >= kInitialChannelName + 20) {
        std::lock_guard<std::mutex> lock(mutex_);
        initialChannelNames_.emplace_back(
            reinterpret_cast<const char*>(segment.data()) + kInitialChannelName, 20);
      }
      if (!sendAll(fd, answerProposal(segment, 0, 0))) break;
      continue;
    }
    if (type == kUserId) continue;
    if (type == kStatus) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++statuses_;
      break;
    }
    if (type == kHeartbeat) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++echoes_;
      }
      // The echo releases the reply held back for it. Without one waiting, the echo is just
      // counted.
      if (!pendingReply.empty() && !sendReply(fd, pendingReply)) break;
      pendingReply.clear();
      continue;
    }
    if (type < kConn || type > kBack) continue;
    // A first segment starts the call afresh and drops any unfinished one. Segments of 1044 and
    // 528 bytes give 1000 + 500 bytes of parameters, since the first loses 44 bytes of header and
    // the second 28.
    if (control & kFirst) {
      call = ReceivedCall{connection, type, {}, segment, 0};
      if (segment.size() > kCallHeader)
        call.parameters.assign(segment.begin() + kCallHeader, segment.end());
    } else {
      call.parameters.insert(call.parameters.end(), segment.begin() + kHeader, segment.end());
    }
    ++call.segments;
    if (!(control & kLast)) continue;
    CallAnswer how;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer is applied, so a test also sees calls that end in a dropped
      // connection.
      calls_.push_back(call);
      if (auto it = answers_.find(type); it != answers_.end()) how = it->second;
    }
    if (how.dropConnection) break;
    std::vector<uint8_t> r = reply(call, how);
    if (how.heartbeatFirst) {
      pendingReply = r;
      if (!sendAll(fd, segmentHeader(segment, kHeartbeat, 0))) break;
    } else if (!sendReply(fd, r)) {
      break;
    }
  }
  ::close(fd);
  // Counted after the socket is closed, so a waiting test that wakes knows the connection has
  // really ended.
  std::lock_guard<std::mutex> lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

// The reply of a call: what a queue manager that does the call would answer, or the answer
// set for the type. A failure reply is the call header alone.
std::vector<uint8_t> ScriptedQueueManager::reply(const ReceivedCall& call, const CallAnswer& how) {
  // Must be called without the mutex, which is not recursive and is taken below.
  const std::vector<uint8_t>& p = call.parameters;
  int32_t cc = how.compCode, reason = how.reason, handle = 0;
  std::vector<uint8_t> params;
  // Queues the message whose descriptor starts at `at`. False means a record was not recognised or
  // the data runs past the parameters; nothing is queued then.
  auto takeMessage = [&](size_t at) {
    // descriptor, put options with records, buffer length, data
    const size_t md = recordLength(kXkmdMap, p, at);
    const size_t pmo = md == 0 ? 0 : describedPutOptionsLength(p, at + md);
    const size_t lengthAt = at + md + pmo;
    const uint32_t length = le32(p, lengthAt);
    if (pmo == 0 || lengthAt + 4 + length > p.size()) return false;
    // The reply returns everything in front of the data, for kPut1 the object descriptor as well.
    params.assign(p.begin(), p.begin() + long(lengthAt + 4));
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(p.begin() + long(lengthAt + 4), p.begin() + long(lengthAt + 4 + length));
    return true;
  };
  bool understood = true;
  // A scripted failure skips the work, so a failed PUT queues nothing and a failed GET leaves its
  // message. A scripted warning, 1, still does the call and keeps its reason.
  if (cc != 2) {
    switch (call.type) {
      case kOpen: {
        params = p;
        std::lock_guard<std::mutex> lock(mutex_);
        handle = nextObjectHandle_++;
        break;
      }
      case kPut:
        understood = takeMessage(0);
        break;
      case kPut1: {
        const size_t od = describedObjectLength(p, 0);
        understood = od != 0 && takeMessage(od);
        break;
      }
      case kGet: {
        const size_t md = recordLength(kXkmdMap, p, 0);
        const size_t gmo = md == 0 ? 0 : recordLength(kXkgmoMap, p, md);
        understood = gmo != 0 && md + gmo + 4 <= p.size();
        if (!understood) break;
        const uint32_t room = le32(p, md + gmo);
        std::vector<uint8_t> message;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!queue_.empty()) {
            message = std::move(queue_.front());
            queue_.pop_front();
          } else {
            cc = 2;
            reason = kNoMessage;
          }
        }
        if (cc == 2) break;
        params.assign(p.begin(), p.begin() + long(md + gmo));
        // The full message length goes out even when the data is cut. A 10-byte message with room
        // for 4 gives length 10, 4 bytes of data, completion 1 and reason 2079, and it has left
        // the queue all the same.
        appendLe32(params, uint32_t(message.size()));
        const size_t n = std::min<size_t>(room, message.size());
        params.insert(params.end(), message.begin(), message.begin() + long(n));
        if (n < message.size() && cc == 0) cc = 1, reason = kTruncatedAccepted;
        break;
      }
      case kInq: {
        // Integer attributes answer 1000 plus their position, characters run from 'A'.
        const uint32_t selectors = le32(p, 0), ints = le32(p, 4), chars = le32(p, 8);
        // Computed as size_t so that a large selector count cannot wrap round and pass the check.
        understood = p.size() >= 12 + 4 * size_t(selectors);
        if (!understood) break;
        params.assign(p.begin(), p.begin() + long(12 + 4 * size_t(selectors)));
        for (uint32_t i = 0; i < ints; ++i) appendLe32(params, 1000 + i);
        for (uint32_t i = 0; i < chars; ++i) params.push_back(uint8_t('A' + i % 26));
        break;
      }
      default:
        break;
    }
  }
  // Parameters that do not parse fail the call, whatever answer was scripted.
  if (!understood) cc = 2, reason = 2195;
  if (cc == 2) params.clear();
  // The reply type is the request type plus 0x10, so GET, 0x85, is answered by 0x95. The flags
  // stay 0 here because sendReply sets them for each segment.
  std::vector<uint8_t> r = segmentHeader(call.firstSegment, uint8_t(call.type + 0x10), 0);
  r.resize(kCallHeader, 0);
  // The total of the call, which stays as it is when the reply is split; the length at byte 4 is
  // the one that changes per segment.
  store_be32(r.data() + 28, uint32_t(kCallHeader + params.size()));
  store_le32(r.data() + 32, uint32_t(cc));
  store_le32(r.data() + 36, uint32_t(reason));
  store_le32(r.data() + 40, uint32_t(handle));
  r.insert(r.end(), params.begin(), params.end());
  return r;
}

}  // namespace xk::test
