// A client written from the wire format alone: it negotiates a session over loopback and sends
// request segments exactly as a test builds them, so that the server can be fed what no client
// library would send.
#ifndef XK_TESTS_REMOTE_RAW_CLIENT_H
#define XK_TESTS_REMOTE_RAW_CLIENT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

void put32le(Bytes& b, uint32_t v);
void put32be(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v, bool big);
uint32_t get32(const Bytes& b, size_t at, bool big);
void putText(Bytes& b, const std::string& text, size_t width);
uint32_t le32(const Bytes& b, size_t at);

// A whole segment: the 28-byte header (byte order 2, encoding 546) and the body; the length
// field holds the real length unless one is given.
// With `big`, the integers other than the length are most significant byte first (byte order
// 1, encoding 273).
Bytes segmentOf(uint8_t type, uint8_t control, uint16_t ccsid, const Bytes& body,
                uint32_t lengthField = 0, bool big = false);
// The body of a call's first segment: call header and parameters.
Bytes callBody(int32_t handle, const Bytes& params, uint32_t callLength = 0, bool big = false);
// The record with the 4-byte integers at the offsets turned round.
Bytes swapped(Bytes record, std::initializer_list<size_t> offsets);

// Wire forms of the records a request carries, from the application defaults (version 1).
Bytes objectDescriptor(const std::string& queue);
Bytes messageDescriptor();
Bytes getOptions(int32_t options, int32_t waitInterval);
Bytes putOptions(int32_t options);

class RawClient {
 public:
  // Connects to the port and agrees a session for the channel, proposing the heartbeat
  // interval; ok() tells whether it did. A big client writes its integers most significant
  // byte first.
  RawClient(int port, const std::string& channel, int32_t heartbeat = 0, bool big = false);
  ~RawClient();
  bool ok() const { return agreed_; }

  // One segment: the 28-byte header (type, control, this client's CCSID and byte order 2)
  // and the bytes behind it; the length field is filled in.
  bool send(uint8_t type, uint8_t control, const Bytes& body);
  bool sendRaw(const Bytes& segment);
  // The next segment, or empty when the connection ended (or nothing came in 10 seconds).
  Bytes receive();

  // A call in one segment: call header (call length, zero result, handle) and parameters.
  bool request(uint8_t type, int32_t handle, const Bytes& params, uint32_t callLength = 0);
  // The reply of the call, its segments joined (the later ones without their headers);
  // heartbeats on the way are answered and counted.
  Bytes reply();
  int heartbeats() const { return heartbeats_; }

  // CONN with the queue-manager name, flags and options of its long form.
  Bytes connect(const std::string& qmgr, int32_t flags = 1, int32_t options = 0);
  uint16_t ccsid() const { return ccsid_; }
  uint32_t transmissionSize() const { return transmissionSize_; }

 private:
  bool negotiate(const std::string& channel, int32_t heartbeat);
  int fd_ = -1;
  bool big_ = false;
  bool agreed_ = false;
  uint16_t ccsid_ = 819;  // the queue manager's, so that nothing needs converting
  uint32_t transmissionSize_ = 32768;
  int heartbeats_ = 0;
};

}  // namespace e2e

#endif
