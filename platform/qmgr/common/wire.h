/* Platform stand-in of the queue manager: the request protocol between libxkm and the daemon.
 *
 * A connection is one stream over the queue manager's Unix-domain socket "<qm dir>/qmgr.sock".
 * Every request is one frame and gets one reply frame:
 *
 *   request:  u32 length of what follows | u32 verb | fields of the verb
 *   reply:    u32 length of what follows | i32 completion code | i32 reason | fields
 *
 * Integers are 32-bit, least significant byte first. A blob is a u32 length followed by that
 * many bytes. Fixed records travel as their bytes (XKMD 364, XKGMO 100). A frame longer than
 * kMaxFrame, or a field that runs past its frame, ends the connection. The fields of each verb
 * are written and read by the one pair of functions that serves it (xki_calls.cpp or
 * qm_services.cpp, and dispatch.cpp), in the order given by the comment at the verb. */
#ifndef XK_PLATFORM_QMGR_WIRE_H
#define XK_PLATFORM_QMGR_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xkqm {

enum class Verb : uint32_t {
  conn = 1,      // name[48] mode options program-name-blob | -
  disc,          // - | -
  open,          // object-blob options | hobj name[48] qmgr[48] known unknown invalid rr-blob
  close,         // hobj options | -
  get,           // hobj md[364] gmo[100] buffer-length | md gmo data-length data-blob
  put,           // hobj md put-blob data-blob | md put-result
  put1,          // object-blob md put-blob data-blob | md put-result
  inq,           // hobj selectors-blob int-count char-length | ints-blob chars-blob
  set,           // hobj selectors-blob ints-blob chars-blob | -
  cmit,          // - | -
  back,          // - | -
  adopt,         // options user[12] appl[28] appl-type token[32] | -
  alter,         // phase options | -
  spCreate,      // name[48] size options | -
  spOpen,        // name[48] | handle
  spQuery,       // handle options buffer-length | length buffer-blob
  spUpdate,      // handle options buffer-blob | -
  spClose,       // handle | -
  spDelete,      // name[48] | -
  prepare,       // - | -
  resolve,       // uow[16] action | -
  define,        // object-definition-blob replace | -          (control command)
  deleteObject,  // type name[48] | -
  fault,         // call name[48] reason count | -
  quiesce,       // - | -
  stop,          // - | -
  ping,          // - | stopping (1 once quiescing or stopping)
  listObjects,   // type pattern | count (name ints(count (selector value)...)
                 //                      chars(count (selector text)...))...
  openVia,       // object-blob options xmitq[48] correl[24] | as open: an open of a queue at
                 // another queue manager through the transmission queue named, whose
                 // messages carry correl as their correlation identifier (a cluster channel's)
};

// The longest frame either side ever takes. The daemon takes at most its setting
// XKQMD_MAX_FRAME (bytes, kMinMaxFrame to kMaxFrame), by default room for a message of the
// largest default length with its records.
constexpr uint32_t kMaxFrame = 128u << 20;
constexpr uint32_t kMinMaxFrame = 64u << 10;
constexpr uint32_t kDefaultMaxFrame = 8u << 20;

// Appends fields in the protocol's form (also used for journal records).
class ByteWriter {
 public:
  ByteWriter& u32(uint32_t v);
  ByteWriter& i32(int32_t v) { return u32(uint32_t(v)); }
  ByteWriter& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  ByteWriter& raw(const void* p, size_t n);
  ByteWriter& blob(const void* p, size_t n);
  ByteWriter& blob(const std::vector<uint8_t>& v) { return blob(v.data(), v.size()); }
  ByteWriter& text(const std::string& s) { return blob(s.data(), s.size()); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 protected:
  std::vector<uint8_t> bytes_;
};

// Builds one frame; the length word in front is filled by finish().
class FrameWriter : public ByteWriter {
 public:
  FrameWriter() { bytes_.assign(4, 0); }
  const std::vector<uint8_t>& finish();
};

// Reads the fields of a received frame. A read past the end sets failed() and yields zeros, so
// a whole request can be read first and checked once.
class FrameReader {
 public:
  FrameReader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  uint32_t u32();
  int32_t i32() { return int32_t(u32()); }
  uint64_t u64() {
    uint64_t hi = u32();
    return hi << 32 | u32();
  }
  void raw(void* out, size_t n);
  // A blob's bytes where they stand in the frame, without a copy (none when it runs past it).
  struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  Span blobSpan();
  std::vector<uint8_t> blob() {
    Span s = blobSpan();
    return std::vector<uint8_t>(s.data, s.data + s.size);
  }
  std::string text() {
    std::vector<uint8_t> b = blob();
    return std::string(b.begin(), b.end());
  }
  bool failed() const { return failed_; }
  void invalidate() { failed_ = true; }
  bool atEnd() const { return p_ == end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool failed_ = false;
};

// Whole-frame transfer on a stream socket, retried on EINTR and partial transfers. recvFrame
// gives the bytes after the length word; false on end of stream, error or a frame longer than
// maxFrame. Its buffer grows with the bytes received, not with the length word.
bool sendFrame(int fd, const std::vector<uint8_t>& frame);
bool recvFrame(int fd, std::vector<uint8_t>& body, uint32_t maxFrame = kMaxFrame);

// The frames of one stream, each taken with as few receive calls as the bytes allow (a small
// frame with its length word in one); bytes that arrive past a frame are kept for the next.
// The buffer grows with what has arrived (at most doubling), never to a length word alone.
class FrameReceiver {
 public:
  explicit FrameReceiver(uint32_t maxFrame = kMaxFrame) : maxFrame_(maxFrame) {}
  // The next frame's bytes after its length word, valid until the next call; false on end of
  // stream, error or a frame longer than maxFrame.
  bool next(int fd, const uint8_t*& body, uint32_t& length);

 private:
  bool hold(int fd, size_t want);  // until `want` bytes from start_ are held

  uint32_t maxFrame_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0, end_ = 0;  // the bytes received and not yet taken
};

// The daemon's frame limit from the text of its setting: the default when unset, false (and the
// default) when the text is not a number of bytes in range.
bool readMaxFrameSetting(const char* text, uint32_t& maxFrame);

}  // namespace xkqm

#endif
