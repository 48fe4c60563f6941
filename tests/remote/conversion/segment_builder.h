// Writes a segment field by field in one form (byte order and character set), so that a test
// can build the same segment as each side would send it and compare conversion against it.
#ifndef XK_TESTS_REMOTE_SEGMENT_BUILDER_H
#define XK_TESTS_REMOTE_SEGMENT_BUILDER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_codec.h"
#include "segment_header.h"
#include "xkc.h"
#include "xki_codec.h"

namespace xktest {

using xk::Order;
using Bytes = std::vector<uint8_t>;

// The EBCDIC (code page 37) form of the ASCII characters the tests use.
inline uint8_t toEbcdic(char c) {
  if (c >= 'A' && c <= 'I') return uint8_t(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return uint8_t(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return uint8_t(0xE2 + (c - 'S'));
  if (c >= 'a' && c <= 'i') return uint8_t(0x81 + (c - 'a'));
  if (c >= 'j' && c <= 'r') return uint8_t(0x91 + (c - 'j'));
  if (c >= 's' && c <= 'z') return uint8_t(0xA2 + (c - 's'));
  if (c >= '0' && c <= '9') return uint8_t(0xF0 + (c - '0'));
  switch (c) {
    case '.':
      return 0x4B;
    case '*':
      return 0x5C;
    case '@':
      return 0x7C;
    default:
      return 0x40;  // the blank, and anything else the tests do not use
  }
}

// A side of a channel: the byte order of its integers and the CCSID of its text.
struct Form {
  Order order;
  uint16_t ccsid;
  bool ebcdic() const { return ccsid == 37; }
  uint32_t encoding() const { return order == Order::big ? 273 : 546; }
  uint8_t byteOrder() const {
    return order == Order::big ? rriBYTE_ORDER_BIG : rriBYTE_ORDER_LITTLE;
  }
};

class SegmentBuilder {
 public:
  // The header states the form's encoding unless another is given: conversion swaps the
  // header's encoding word but keeps its value.
  SegmentBuilder(Form form, uint8_t type, uint8_t control, uint32_t headerEncoding = 0)
      : form(form) {
    text("TSH ", 4).be32(0).u8(form.byteOrder()).u8(type).u8(control).u8(0);
    for (uint8_t i = 1; i <= 8; ++i) u8(uint8_t(0xA0 + i));
    u32(headerEncoding != 0 ? headerEncoding : form.encoding()).u16(form.ccsid).u16(0);
  }

  SegmentBuilder& u8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  SegmentBuilder& u16(uint16_t v) {
    uint8_t p[2];
    form.order == Order::big ? xk::store_be16(p, v) : xk::store_le16(p, v);
    b_.insert(b_.end(), p, p + 2);
    return *this;
  }
  // An integer in the form's order.
  SegmentBuilder& u32(uint32_t v) { return word(v, form.order); }
  // Integers of a header that is never converted, and the call length.
  SegmentBuilder& le32(uint32_t v) { return word(v, Order::little); }
  SegmentBuilder& be32(uint32_t v) { return word(v, Order::big); }
  // A text field, blank padded, in the form's character set.
  SegmentBuilder& text(std::string_view s, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      char c = i < s.size() ? s[i] : ' ';
      b_.push_back(form.ebcdic() ? toEbcdic(c) : uint8_t(c));
    }
    return *this;
  }
  // A text field that stays in ASCII whatever the form.
  SegmentBuilder& ascii(std::string_view s, size_t width) {
    for (size_t i = 0; i < width; ++i) b_.push_back(i < s.size() ? uint8_t(s[i]) : ' ');
    return *this;
  }
  SegmentBuilder& binary(uint8_t first, size_t n) {
    for (size_t i = 0; i < n; ++i) b_.push_back(uint8_t(first + i));
    return *this;
  }
  // The call header: the call length (filled in at the end), completion code, reason, handle.
  SegmentBuilder& callHeader(uint32_t compCode, uint32_t reason, uint32_t handle) {
    callHeader_ = true;
    return be32(0).u32(compCode).u32(reason).u32(handle);
  }
  size_t size() const { return b_.size(); }

  Bytes bytes() const {
    Bytes out = b_;
    xk::storeSegmentLength(out.data(), uint32_t(out.size()));
    if (callHeader_) xk::store_be32(out.data() + rriTSH_LENGTH, uint32_t(out.size()));
    return out;
  }

  const Form form;

 private:
  SegmentBuilder& word(uint32_t v, Order order) {
    uint8_t p[4];
    order == Order::big ? xk::store_be32(p, v) : xk::store_le32(p, v);
    b_.insert(b_.end(), p, p + 4);
    return *this;
  }

  Bytes b_;
  bool callHeader_ = false;
};

// The queuing structures and message headers, with the values every test gives them.
inline void objectDescriptor(SegmentBuilder& w, uint32_t version, uint32_t records) {
  w.text("OD  ", 4).u32(version).u32(1).text("APP.QUEUE", 48).text("QM1", 48).text("DYN.*", 48);
  w.text("altuser", 12);
  if (version < 2) return;
  const uint32_t fixed = version == 2 ? 200 : 240;
  w.u32(records).u32(0).u32(0).u32(0);
  w.u32(records ? fixed : 0).u32(records ? fixed + 96 * records : 0).u32(0).u32(0);
  if (version >= 3) w.binary(0x50, 40);
  for (uint32_t i = 0; i < records; ++i)
    w.text("DEST.Q" + std::to_string(i), 48).text("QM" + std::to_string(i), 48);
  for (uint32_t i = 0; i < records; ++i) w.u32(2).u32(2085 + i);
}

inline void messageDescriptor(SegmentBuilder& w, uint32_t version, std::string_view format,
                              uint32_t encoding, uint32_t ccsid) {
  w.text("MD  ", 4)
      .u32(version)
      .u32(0x100)
      .u32(8)
      .u32(uint32_t(-1))
      .u32(0)
      .u32(encoding)
      .u32(ccsid);
  w.text(format, 8).u32(4).u32(1).binary(0x10, 24).binary(0x30, 24).u32(3);
  w.text("REPLY.Q", 48).text("QM1", 48).text("alice", 12).binary(0x60, 32).text("ident", 32);
  w.u32(6).text("putprog", 28).text("20261227", 8).text("21300000", 8).text("orig", 4);
  if (version >= 2) w.binary(0x90, 24).u32(1).u32(0).u32(0x10).u32(uint32_t(-1));
}

inline void getOptions(SegmentBuilder& w, uint32_t version) {
  w.text("GMO ", 4).u32(version).u32(0x4001).u32(5000).u32(0).u32(0).text("APP.QUEUE", 48);
  if (version >= 2) w.u32(3).text("GLS ", 4);
  if (version >= 3) w.binary(0xB0, 16).u32(100);
}

inline void putMsgRecords(SegmentBuilder& w, uint32_t records, int32_t fields) {
  for (uint32_t i = 0; i < records; ++i) {
    if (fields & XKPMRF_MSG_ID) w.binary(uint8_t(0x20 + i), 24);
    if (fields & XKPMRF_CORREL_ID) w.binary(uint8_t(0x40 + i), 24);
    if (fields & XKPMRF_GROUP_ID) w.binary(uint8_t(0x60 + i), 24);
    if (fields & XKPMRF_FEEDBACK) w.u32(900 + i);
    if (fields & XKPMRF_ACCOUNTING_TOKEN) w.binary(uint8_t(0x80 + i), 32);
  }
}

inline void putOptions(SegmentBuilder& w, uint32_t version, uint32_t records, int32_t fields) {
  w.text("PMO ", 4).u32(version).u32(0x2).u32(uint32_t(-1)).u32(0).u32(1).u32(0).u32(0);
  w.text("RES.Q", 48).text("QM1", 48);
  if (version < 2) return;
  const uint32_t recordLength = uint32_t(xk::putMsgRecordLength(fields));
  w.u32(records).u32(uint32_t(fields));
  w.u32(records ? 152 : 0).u32(records ? 152 + records * recordLength : 0).u32(0).u32(0);
  putMsgRecords(w, records, fields);
  for (uint32_t i = 0; i < records; ++i) w.u32(0).u32(0);
}

inline void distributionHeader(SegmentBuilder& w, std::string_view format, uint32_t encoding,
                               uint32_t ccsid, uint32_t records, int32_t fields) {
  const uint32_t recordLength = uint32_t(xk::putMsgRecordLength(fields));
  w.text("DH  ", 4).u32(1).u32(48 + records * (96 + recordLength)).u32(encoding).u32(ccsid);
  w.text(format, 8).u32(1).u32(uint32_t(fields)).u32(records).u32(48).u32(48 + 96 * records);
  for (uint32_t i = 0; i < records; ++i)
    w.text("LIST.Q" + std::to_string(i), 48).text("QM" + std::to_string(i), 48);
  putMsgRecords(w, records, fields);
}

inline void descriptorExtension(SegmentBuilder& w, std::string_view format, uint32_t encoding,
                                uint32_t ccsid) {
  w.text("MDE ", 4).u32(2).u32(72).u32(encoding).u32(ccsid).text(format, 8).u32(0);
  w.binary(0xC0, 24).u32(7).u32(4096).u32(0x08).u32(20000);
}

inline void workHeader(SegmentBuilder& w, std::string_view format, uint32_t encoding,
                       uint32_t ccsid) {
  w.text("WIH ", 4).u32(1).u32(120).u32(encoding).u32(ccsid).text(format, 8).u32(1);
  w.text("SERVICE.NAME", 32).text("STEP1", 8).binary(0xD0, 16).ascii("", 32);
}

// Never converted: integers least significant byte first and text in ASCII in every form.
inline void deadLetterHeader(SegmentBuilder& w, std::string_view format, uint32_t encoding,
                             uint32_t ccsid) {
  w.ascii("DLH ", 4).le32(1).le32(2053).ascii("DEAD.Q", 48).ascii("QM1", 48);
  w.le32(encoding).le32(ccsid).ascii(format, 8).le32(6).ascii("putprog", 28);
  w.ascii("20261227", 8).ascii("21300000", 8);
}

inline void otherHeader(SegmentBuilder& w, std::string_view format) {
  w.ascii("RFH ", 4).le32(2).le32(36).le32(546).le32(819).ascii(format, 8).binary(0xE0, 8);
}

}  // namespace xktest

#endif
