/*
 * Builds request segments byte by byte and exchanges them with a listener over a loopback TCP
 * socket. Integers and padded text are appended to a byte vector, callBody puts the call header
 * before the parameters, and segmentOf puts the segment header before that. The RawClient
 * constructor connects and negotiates, and the CCSID settled there goes into the header of later
 * segments. Each request should be followed by reply, or its answer stays in the socket for the
 * next reader. Failures come back as false or as a short or empty vector.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "xkc.h"

namespace e2e {
namespace {

constexpr uint8_t kInitialData = 1, kStatus = 5, kUserId = 8, kHeartbeat = 9;
constexpr uint8_t kFirst = 0x10, kLast = 0x20, kError = 0x02;

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a hung-up server into a failed send; the SIGPIPE raised otherwise would
    // end the test process. A send may take fewer bytes than offered, so the loop carries on from
    // there.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    pollfd f = {fd, POLLIN, 0};
    // The ten seconds limit each wait for more bytes, not the whole read. Timeout, error and end
    // of stream look the same to the caller.
    if (::poll(&f, 1, 10000) <= 0) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

void put32le(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put32be(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void putText(Bytes& b, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? uint8_t(text[i]) : ' ');
}
void put32(Bytes& b, uint32_t v, bool big) { big ? put32be(b, v) : put32le(b, v); }

uint32_t get32(const Bytes& b, size_t at, bool big) {
  if (!big) return le32(b, at);
  // Read as a signed value this is -1, so a reply cut short cannot pass for a result of zero.
  if (b.size() < at + 4) return 0xFFFFFFFFu;
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes swapped(Bytes record, std::initializer_list<size_t> offsets) {
  for (size_t at : offsets)
    if (at + 4 <= record.size()) std::reverse(record.begin() + long(at), record.begin() + long(at) + 4);
  return record;
}

uint32_t le32(const Bytes& b, size_t at) {
  if (b.size() < at + 4) return 0xFFFFFFFFu;
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

Bytes segmentOf(uint8_t type, uint8_t control, uint16_t ccsid, const Bytes& body,
                uint32_t lengthField, bool big) {
  Bytes s = {'T', 'S', 'H', ' '};
  // The length is big-endian whatever the client's order. A 16-byte body gives 28 + 16 = 44, sent
  // as 0 0 0 44.
  put32be(s, lengthField != 0 ? lengthField : uint32_t(28 + body.size()));
  s.insert(s.end(), {uint8_t(big ? 1 : 2), type, control, 0});
  s.insert(s.end(), 8, 0);
  put32(s, big ? 273 : 546, big);
  // CCSID 819 is 0x0333, so it goes out as 03 33 for a big client and 33 03 otherwise.
  s.push_back(uint8_t(big ? ccsid >> 8 : ccsid));
  s.push_back(uint8_t(big ? ccsid : ccsid >> 8));
  s.insert(s.end(), 2, 0);
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

Bytes callBody(int32_t handle, const Bytes& params, uint32_t callLength, bool big) {
  Bytes body;
  // The call length counts the 28-byte segment header and this 16-byte call header, hence 44
  // before any parameters.
  put32be(body, callLength != 0 ? callLength : uint32_t(44 + params.size()));
  put32(body, 0, big);
  put32(body, 0, big);
  put32(body, uint32_t(handle), big);
  body.insert(body.end(), params.begin(), params.end());
  return body;
}

namespace {
template <typename Record>
Bytes bytesOf(const Record& r, size_t length) {
  // The record is copied as it lies in memory, so its integers keep the host's byte order, and a
  // big client's records must go through swapped. The length must not exceed the record's size.
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + length);
}
}  // namespace

Bytes objectDescriptor(const std::string& queue) {
  XKOD od = XKOD_DEFAULT;
  std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
  std::memcpy(od.ObjectName, queue.data(), std::min(queue.size(), sizeof od.ObjectName));
  return bytesOf(od, XKOD_WIRE_LENGTH_1);
}

Bytes messageDescriptor() {
  XKMD md = XKMD_DEFAULT;
  return bytesOf(md, XKMD_WIRE_LENGTH_1);
}

Bytes getOptions(int32_t options, int32_t waitInterval) {
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = options;
  gmo.waitInterval = waitInterval;
  return bytesOf(gmo, XKGMO_WIRE_LENGTH_1);
}

Bytes putOptions(int32_t options) {
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = options;
  return bytesOf(pmo, XKPMO_WIRE_LENGTH_1);
}

RawClient::RawClient(int port, const std::string& channel, int32_t heartbeat, bool big)
    : big_(big) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  agreed_ = negotiate(channel, heartbeat);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::sendRaw(const Bytes& segment) { return writeAll(fd_, segment.data(), segment.size()); }

bool RawClient::send(uint8_t type, uint8_t control, const Bytes& body) {
  return sendRaw(segmentOf(type, control, ccsid_, body, 0, big_));
}

Bytes RawClient::receive() {
  Bytes head(8);
  if (!readAll(fd_, head.data(), 8)) return {};
  const uint32_t length = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 |
                          uint32_t(head[6]) << 8 | head[7];
  // Eight bytes are already read, so a smaller length would underflow the subtraction below. The
  // upper bound, 64 MiB, keeps a nonsense length from causing a huge allocation.
  if (length < 8 || length > (1u << 26)) return {};
  head.resize(length);
  if (!readAll(fd_, head.data() + 8, length - 8)) return {};
  return head;
}

bool RawClient::negotiate(const std::string& channel, int32_t heartbeat) {
  uint32_t maxMsg = 4194304;
  for (int round = 0; round < 5; ++round) {
    Bytes id = {'I', 'D', ' ', ' ', 5, 0x25, 0, 0, 0, 0, 0, 0};
    put32(id, transmissionSize_, big_);
    put32(id, maxMsg, big_);
    put32(id, 0, big_);
    putText(id, channel, 20);
    id.insert(id.end(), {0, 0});
    id.insert(id.end(), big_ ? std::initializer_list<uint8_t>{uint8_t(ccsid_ >> 8), uint8_t(ccsid_)}
                             : std::initializer_list<uint8_t>{uint8_t(ccsid_), uint8_t(ccsid_ >> 8)});
    putText(id, "", 48);
    put32(id, uint32_t(heartbeat), big_);
    put32(id, 0, big_);
    if (!send(kInitialData, 0x01, id)) return false;
    Bytes answer = receive();
    if (answer.size() < 28) return false;
    if (!(answer[10] & kError)) break;
    // The identification body is 104 bytes, 132 with its header. The heartbeat interval is read at
    // 124, so a shorter refusal has no usable counterproposal.
    if (answer.size() < 132) return false;
    // Take the responder's values and propose again.
    const bool answerBig = answer[8] == 1;
    ccsid_ = uint16_t(answerBig ? answer[24] << 8 | answer[25] : answer[24] | answer[25] << 8);
    transmissionSize_ = get32(answer, 40, answerBig);
    maxMsg = get32(answer, 44, answerBig);
    heartbeat = int32_t(get32(answer, 124, answerBig));
  }
  Bytes uid = {'U', 'I', 'D', ' '};
  putText(uid, "tester", 12);
  uid.insert(uid.end(), 12, ' ');
  putText(uid, "tester", 64);
  uid.insert(uid.end(), 40, 0);
  // Success means the identifier was written; no answer is awaited, so a refusal would surface at
  // the next receive.
  return send(kUserId, 0x01, uid);
}

bool RawClient::request(uint8_t type, int32_t handle, const Bytes& params, uint32_t callLength) {
  return send(type, kFirst | kLast, callBody(handle, params, callLength, big_));
}

Bytes RawClient::reply() {
  Bytes joined;
  for (;;) {
    Bytes s = receive();
    if (s.size() < 28) return joined;
    if (s[9] == kHeartbeat) {
      ++heartbeats_;
      // The answer is the heartbeat's own header with the flags cleared and the length set to 28,
      // so any body is dropped.
      Bytes echo(s.begin(), s.begin() + 28);
      echo[10] = 0;
      echo[4] = echo[5] = echo[6] = 0;
      echo[7] = 28;
      if (!sendRaw(echo)) return joined;
      continue;
    }
    if (joined.empty()) joined = s;
    else joined.insert(joined.end(), s.begin() + 28, s.end());
    // A status segment ends the reply even without the last-segment flag. The joined bytes keep
    // the first segment's header, so byte 9 tells that segment's type.
    if ((s[10] & kLast) || s[9] == kStatus) return joined;
  }
}

Bytes RawClient::connect(const std::string& qmgr, int32_t flags, int32_t options) {
  Bytes p;
  putText(p, qmgr, 48);
  putText(p, "raw_client", 28);
  put32(p, 6, big_);
  p.insert(p.end(), 32, 0);
  put32(p, uint32_t(flags), big_);
  put32(p, uint32_t(options), big_);
  if (!request(0x81, 0, p)) return {};
  return reply();
}

}  // namespace e2e
