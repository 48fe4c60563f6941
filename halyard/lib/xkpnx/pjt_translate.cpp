/*
 * Converts a buffer between host and PC code pages, byte by byte or, for mixed text, switching
 * between single bytes and double-byte pairs. Host input marks pairs with shift codes, while PC
 * input is recognised by lead byte ranges, so the direction chooses the parser. Both parsers
 * advance shared input and output positions, and the copying steps rely on them having checked
 * input and room first.
 */
#include "pjt_translate.h"

#include "pjt_codes.h"

namespace pjt {
namespace {

constexpr uint8_t kShiftOut = 0x0E, kShiftIn = 0x0F;
constexpr uint8_t kHostNewLine = 0x15, kHostLineFeed = 0x25;

// Schemes without a case of their own use the two separate ranges of the default.
bool isLeadByte(int32_t scheme, uint8_t b) {
  switch (scheme) {
    case 2: return b >= 0x8F && b <= 0xFE;
    case 3: return b >= 0x81 && b <= 0xFC;
    case 5: return b >= 0x81 && b <= 0xFE;
    case 6: return b >= 0x8C && b <= 0xFE;
    default: return (b >= 0x81 && b <= 0x9E) || (b >= 0xE0 && b <= 0xFE);
  }
}

class Translator {
 public:
  Translator(const Translation& t, const uint8_t* in, size_t inLength, uint8_t* out, size_t room)
      : t_(t), in_(in), inEnd_(in + inLength), out_(out), outStart_(out), outEnd_(out + room) {}

  pjtRC run() {
    if (!t_.mixed) return singleBytes();
    return t_.type == kHostToPc || t_.type == kHostToHost ? hostMixed() : pcMixed();
  }
  size_t written() const { return size_t(out_ - outStart_); }

 private:
  size_t inputLeft() const { return size_t(inEnd_ - in_); }
  size_t room() const { return size_t(outEnd_ - out_); }

  // XltSBCS: one byte through the single-byte table; host NL becomes a line feed for PC data.
  void single() {
    uint8_t b = *in_++;
    // Replaced before the lookup, so the table sees the line feed code and decides its PC value.
    if (t_.type == kHostToPc && b == kHostNewLine) b = kHostLineFeed;
    *out_++ = t_.tables.single ? t_.tables.single[b] : b;
  }

  // XltDBCS: one pair through the row of its lead byte (the rows were checked when loaded).
  void pair() {
    const uint8_t lead = in_[0], trail = in_[1];
    in_ += 2;
    // Without a table the pair is copied unchanged.
    if (!t_.tables.pairs) {
      *out_++ = lead;
      *out_++ = trail;
      return;
    }
    // With index byte 3 for the lead and a trail of 0x10, the output pair is at 3 * 512 + 2 * 16 =
    // 1568.
    const uint8_t* p = t_.tables.pairs + size_t(t_.tables.pairs[lead]) * kDoubleRow + 2 * size_t(trail);
    *out_++ = p[0];
    *out_++ = p[1];
  }

  pjtRC singleBytes() {
    while (inputLeft() && room()) single();
    return kOk;
  }

  pjtRC hostMixed() {
    while (inputLeft() && room()) {
      if (*in_ != kShiftOut) {
        single();
        continue;
      }
      // An empty shift pair holds no double-byte text; its two codes go through the single-byte
      // path.
      if (inputLeft() >= 2 && in_[1] == kShiftIn) {
        single();
        if (room()) single();
        continue;
      }
      ++in_;
      // The outer loop has already ensured one free byte. PC output has no shift codes, so they
      // are dropped there.
      if (t_.type == kHostToHost) *out_++ = kShiftOut;
      while (inputLeft() && *in_ != kShiftIn && !(inputLeft() >= 2 && in_[1] == kShiftIn)) {
        if (inputLeft() < 2) return kHostInputCut;
        if (room() < 2) return kHostOutputCut;
        pair();
      }
      // Input that ends inside a pair run is accepted, and no closing shift is added.
      if (!inputLeft()) break;
      if (t_.type == kHostToHost) {
        if (!room()) return kHostOutputCut;
        *out_++ = kShiftIn;
      }
      ++in_;
    }
    return kOk;
  }

  pjtRC pcMixed() {
    const bool shifts = t_.type != kPcToPc;
    while (inputLeft() && room()) {
      if (isLeadByte(t_.doubleByteScheme, *in_)) {
        if (inputLeft() < 2) return kPcInputCut;
        // Four bytes cover shift-out, one pair and shift-in.
        if (room() < 4) return kPcOutputCut;
        if (shifts) *out_++ = kShiftOut;
        do {
          pair();
        } while (inputLeft() >= 2 && isLeadByte(t_.doubleByteScheme, *in_) && room() >= 3);
        if (shifts) *out_++ = kShiftIn;
      }
      if (inputLeft() && room()) single();
    }
    return kOk;
  }

  const Translation& t_;
  const uint8_t* in_;
  const uint8_t* const inEnd_;
  uint8_t* out_;
  uint8_t* const outStart_;
  uint8_t* const outEnd_;
};

}  // namespace

pjtRC xxxCodeConv(const Translation& t, const uint8_t* in, size_t inLength, uint8_t* out, size_t room,
                  size_t* written) {
  Translator tr(t, in, inLength, out, room);
  pjtRC rc = tr.run();
  *written = tr.written();
  // written is set on failure too, and then counts the output produced before the stop.
  return rc;
}

}  // namespace pjt
