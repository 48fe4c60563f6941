/*
 * Converts between PcfMessage and its byte form: a 36-byte header of nine integers, then parameter
 * structures that each start with type, length and selector. readPcf walks the structures by their
 * stated lengths and hands the rest of each to readParameter, with every read going through the
 * bounds-checked In. writePcf goes the other way and computes lengths and padding from the
 * contents. Both copy integers as they lie in memory, so the bytes must be in this machine's
 * order.
 */
#include "pcf_codec.h"

#include <algorithm>
#include <cstring>

namespace xkcmd {

namespace {

constexpr int32_t kInteger = 3, kString = 4, kIntegerList = 5, kStringList = 6;

// A view of the caller's bytes, which must outlive it. The checks compare n_ - at only after at >
// n_ is ruled out, so the subtraction cannot wrap.
class In {
 public:
  In(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool word(size_t at, int32_t& v) const {
    if (at > n_ || n_ - at < 4) return false;
    std::memcpy(&v, p_ + at, 4);
    return true;
  }
  size_t size() const { return n_; }
  bool text(size_t at, size_t length, std::string& out) const {
    if (at > n_ || n_ - at < length) return false;
    out.assign(reinterpret_cast<const char*>(p_ + at), length);
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

void put(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

// The width must be at least the text's size, or the count of zeros wraps to a huge number.
void putText(std::vector<uint8_t>& out, const std::string& s, size_t width) {
  out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), width - s.size(), 0);
}

size_t roundUp(size_t n) { return (n + 3) & ~size_t(3); }

// The caller has already read the first 12 bytes at this offset and checked that the structure
// lies within the message; here the contents must fit the structure.
bool readParameter(const In& in, size_t at, size_t structure, Parameter& p) {
  int32_t count = 0, length = 0;
  switch (p.type) {
    case kInteger:
      return structure == 16 && in.word(at + 12, p.value);
    case kString: {
      std::string s;
      if (!in.word(at + 12, p.ccsid) || !in.word(at + 16, length) || length < 0 ||
          structure < 20 + size_t(length) || !in.text(at + 20, size_t(length), s))
        return false;
      p.texts.push_back(s);
      return true;
    }
    case kIntegerList:
      // The product is taken in 64 bits, so a huge count cannot wrap round to a small size and
      // pass.
      if (!in.word(at + 12, count) || count < 0 || structure < 16 + 4 * uint64_t(count)) return false;
      for (int32_t i = 0; i < count; ++i) {
        int32_t v;
        if (!in.word(at + 16 + 4 * size_t(i), v)) return false;
        p.values.push_back(v);
      }
      return true;
    case kStringList:
      // No more strings than the message has bytes, even of length 0.
      if (!in.word(at + 12, p.ccsid) || !in.word(at + 16, count) || !in.word(at + 20, length) ||
          count < 0 || length < 0 || structure < 24 + uint64_t(count) * uint64_t(length) ||
          size_t(count) > in.size())
        return false;
      for (int32_t i = 0; i < count; ++i) {
        std::string s;
        if (!in.text(at + 24 + size_t(i) * size_t(length), size_t(length), s)) return false;
        // List strings are padded with zeros to a common width, so each ends at its first zero. A
        // single string has its own length and is kept whole.
        p.texts.push_back(s.substr(0, s.find('\0')));
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

// Gives the first match if a selector is repeated. The pointer is into parameters, so adding a
// parameter may invalidate it.
const Parameter* PcfMessage::find(int32_t selector) const {
  for (const Parameter& p : parameters)
    if (p.selector == selector) return &p;
  return nullptr;
}

void PcfMessage::addInteger(int32_t selector, int32_t value) {
  Parameter p;
  p.type = kInteger;
  p.selector = selector;
  p.value = value;
  parameters.push_back(p);
}

void PcfMessage::addString(int32_t selector, const std::string& text, int32_t ccsid) {
  Parameter p;
  p.type = kString;
  p.selector = selector;
  p.texts.push_back(text);
  p.ccsid = ccsid;
  parameters.push_back(p);
}

bool readPcf(const uint8_t* bytes, size_t length, PcfMessage& out) {
  In in(bytes, length);
  int32_t words[9];
  for (int i = 0; i < 9; ++i)
    if (!in.word(size_t(4 * i), words[i])) return false;
  if (words[1] != int32_t(kHeaderLength) || words[2] != 1 || words[8] < 0) return false;
  // Words 1 and 2, the header length and version, are checked but not kept. From here on out is
  // overwritten, even if a later parameter makes the read fail.
  out = PcfMessage{words[0], words[3], words[4], words[5], words[6], words[7], {}};
  size_t at = kHeaderLength;
  for (int32_t i = 0; i < words[8]; ++i) {
    Parameter p;
    int32_t structure = 0;
    if (!in.word(at, p.type) || !in.word(at + 4, structure) || !in.word(at + 8, p.selector) ||
        structure < 12 || structure % 4 != 0 || size_t(structure) > length - at ||
        !readParameter(in, at, size_t(structure), p))
      return false;
    out.parameters.push_back(p);
    at += size_t(structure);
  }
  return true;
}

std::vector<uint8_t> writePcf(const PcfMessage& m) {
  std::vector<uint8_t> out;
  for (int32_t v : {m.type, int32_t(kHeaderLength), 1, m.command, m.sequence, m.control,
                    m.compCode, m.reason, int32_t(m.parameters.size())})
    put(out, v);
  for (const Parameter& p : m.parameters) {
    put(out, p.type);
    switch (p.type) {
      case kInteger:
        put(out, 16);
        put(out, p.selector);
        put(out, p.value);
        break;
      case kString: {
        const std::string& s = p.texts.empty() ? std::string() : p.texts[0];
        // The structure length counts the padding, the string length does not: "ABCDE" gives 28
        // and 5, with three zeros after the text.
        put(out, int32_t(20 + roundUp(s.size())));
        put(out, p.selector);
        put(out, p.ccsid);
        put(out, int32_t(s.size()));
        putText(out, s, roundUp(s.size()));
        break;
      }
      case kIntegerList:
        put(out, int32_t(16 + 4 * p.values.size()));
        put(out, p.selector);
        put(out, int32_t(p.values.size()));
        for (int32_t v : p.values) put(out, v);
        break;
      // Any type not handled above is laid out as a string list. Strings take the width of the
      // longest, and only the block as a whole is padded: "AB" and "ABCDE" fill 2 * 5 = 10 bytes,
      // rounded to 12, for a structure of 36.
      default: {
        size_t width = 0;
        for (const std::string& s : p.texts) width = std::max(width, s.size());
        const size_t all = roundUp(p.texts.size() * width);
        put(out, int32_t(24 + all));
        put(out, p.selector);
        put(out, p.ccsid);
        put(out, int32_t(p.texts.size()));
        put(out, int32_t(width));
        for (const std::string& s : p.texts) putText(out, s, width);
        out.insert(out.end(), all - p.texts.size() * width, 0);
        break;
      }
    }
  }
  return out;
}

}  // namespace xkcmd
