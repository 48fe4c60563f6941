/* Internal header for every subsystem: bounds-checked reading and writing of outside bytes.
 *
 * Segments, files and shared records are read through Reader and written through Writer, never
 * by casting a buffer of unknown length. Each read fails (returns false) rather than reading
 * past the end; the caller turns that into its own format or protocol error. */
#ifndef XK_CS_BYTE_CODEC_H
#define XK_CS_BYTE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xk {

inline uint16_t load_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline void store_be16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void store_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Byte order of integers in a record: little (least significant byte first) or big.
enum class Order { little, big };

class Reader {
 public:
  Reader(const void* p, size_t n)
      : p_(static_cast<const uint8_t*>(p)), end_(static_cast<const uint8_t*>(p) + n) {}
  bool need(size_t n) const { return size_t(end_ - p_) >= n; }
  size_t remaining() const { return size_t(end_ - p_); }
  const uint8_t* position() const { return p_; }
  bool skip(size_t n) {
    if (!need(n)) return false;
    p_ += n;
    return true;
  }
  bool u8(uint8_t& v) {
    if (!need(1)) return false;
    v = *p_++;
    return true;
  }
  bool u16(uint16_t& v, Order o) {
    if (!need(2)) return false;
    v = o == Order::big ? load_be16(p_) : load_le16(p_);
    p_ += 2;
    return true;
  }
  bool u32(uint32_t& v, Order o) {
    if (!need(4)) return false;
    v = o == Order::big ? load_be32(p_) : load_le32(p_);
    p_ += 4;
    return true;
  }
  bool i32(int32_t& v, Order o) {
    uint32_t u;
    if (!u32(u, o)) return false;
    v = int32_t(u);
    return true;
  }
  bool bytes(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class Writer {
 public:
  Writer(void* p, size_t n) : p_(static_cast<uint8_t*>(p)), end_(static_cast<uint8_t*>(p) + n) {}
  bool room(size_t n) const { return size_t(end_ - p_) >= n; }
  uint8_t* position() const { return p_; }
  bool u8(uint8_t v) {
    if (!room(1)) return false;
    *p_++ = v;
    return true;
  }
  bool u16(uint16_t v, Order o) {
    if (!room(2)) return false;
    o == Order::big ? store_be16(p_, v) : store_le16(p_, v);
    p_ += 2;
    return true;
  }
  bool u32(uint32_t v, Order o) {
    if (!room(4)) return false;
    o == Order::big ? store_be32(p_, v) : store_le32(p_, v);
    p_ += 4;
    return true;
  }
  bool bytes(const void* in, size_t n) {
    if (!room(n)) return false;
    std::memcpy(p_, in, n);
    p_ += n;
    return true;
  }
  bool fill(uint8_t v, size_t n) {
    if (!room(n)) return false;
    std::memset(p_, v, n);
    p_ += n;
    return true;
  }

 private:
  uint8_t* p_;
  uint8_t* end_;
};

}  // namespace xk

#endif
