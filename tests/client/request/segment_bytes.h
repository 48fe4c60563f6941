// Test helpers: segments spelled out field by field, in the order of the call format's
// tables, so that expected bytes never come from the code under test.
#ifndef XK_TESTS_CLIENT_SEGMENT_BYTES_H
#define XK_TESTS_CLIENT_SEGMENT_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xk::test {

struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint8_t b) { v.push_back(b); return *this; }
  Bytes& le16(uint16_t x) { return u8(uint8_t(x)).u8(uint8_t(x >> 8)); }
  Bytes& le32(uint32_t x) { return le16(uint16_t(x)).le16(uint16_t(x >> 16)); }
  Bytes& be32(uint32_t x) { return u8(uint8_t(x >> 24)).u8(uint8_t(x >> 16)).u8(uint8_t(x >> 8)).u8(uint8_t(x)); }
  Bytes& zeros(size_t n) { v.insert(v.end(), n, 0); return *this; }
  // Text blank padded (or cut) to its width.
  Bytes& text(const std::string& s, size_t width, char pad = ' ') {
    for (size_t i = 0; i < width; ++i) u8(uint8_t(i < s.size() ? s[i] : pad));
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    v.insert(v.end(), b, b + n);
    return *this;
  }
  Bytes& append(const Bytes& other) { return raw(other.v.data(), other.v.size()); }
  size_t size() const { return v.size(); }
};

// "TSH ", the length (most significant byte first), byte order 2, type, flags, a zero byte,
// eight zero bytes, encoding 546, the CCSID and two zero bytes.
inline Bytes segmentHeader(uint32_t length, uint8_t type, uint8_t flags, uint16_t ccsid = 850) {
  Bytes b;
  b.text("TSH ", 4).be32(length).u8(2).u8(type).u8(flags).u8(0).zeros(8).le32(546).le16(ccsid)
      .zeros(2);
  return b;
}

// A first segment: the segment header and the call header (call length, completion code,
// reason, object handle).
inline Bytes firstSegment(uint32_t length, uint8_t type, uint8_t flags, uint32_t callLength,
                          int32_t cc = 0, int32_t reason = 0, int32_t handle = 0) {
  Bytes b = segmentHeader(length, type, flags);
  b.be32(callLength).le32(uint32_t(cc)).le32(uint32_t(reason)).le32(uint32_t(handle));
  return b;
}

}  // namespace xk::test

#endif
