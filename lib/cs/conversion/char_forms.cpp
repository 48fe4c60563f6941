// Source characters into the normalised form and back out into a target encoding.
#include "char_forms.h"

#include "code_conversion.h"
#include "trace.h"

namespace xk {

// Reads source bytes one character at a time into a normalised Char, and writes such characters
// out in a target encoding. CharReader::next chooses a decoder by the encoding of the set; each
// decoder checks that the whole character is there before it moves at_ past it. CharWriter::put
// refuses a character that does not fit, and finish must follow the last put to close an open
// double-byte run. Both classes remember in in_dbcs_ whether they are between shift characters,
// and both keep references to the set and the buffers, which must outlive them.
CharReader::CharReader(const CcsidNode& set, const CcsidTable& table, const uint8_t* in, size_t n,
                       bool singleOnly, bool requireShiftIn)
    : set_(set),
      lead_(table.lead(set.cls == xxxCLASS_DBCS ? 0 : set.index)),
      widths_(table.euc(set.index)),
      in_(in),
      n_(n),
      single_only_(singleOnly),
      require_shift_in_(requireShiftIn) {}

// Only the pointer is kept, so why must outlive the reader; the callers here pass literals.
CharReader::Status CharReader::fail(const char* why) {
  failure_ = why;
  xtr_text(why);
  return Status::bad;
}

CharReader::Status CharReader::next(Char& c) {
  if (at_ >= n_) {
    if (in_dbcs_ && require_shift_in_) return fail("Conversion failed: source ended without SI");
    return Status::end;
  }
  bool byte_set = set_.encoding == xxxENC_HOST || set_.encoding == xxxENC_PC || set_.encoding == xxxENC_ISO;
  // With single_only_, shift and lead bytes are ordinary characters. UCS-2, UTF-8 and EUC sources
  // are not affected by it.
  if (byte_set && (single_only_ || set_.cls == xxxCLASS_SBCS)) {
    c = {in_[at_++], false};
    return Status::ok;
  }
  switch (set_.encoding) {
    case xxxENC_HOST: return host(c);
    case xxxENC_PC:
    case xxxENC_ISO: return lead_bytes(c);
    case xxxENC_UCS2:
      if (n_ - at_ < 2) return fail("Conversion failed: source character incomplete");
      // Low byte first: 0x41 0x00 gives 0x0041.
      c = {uint32_t(in_[at_] | in_[at_ + 1] << 8), false};
      at_ += 2;
      return Status::ok;
    case xxxENC_UTF8: return utf8(c);
    case xxxENC_EUC: return euc(c);
  }
  return fail("Conversion failed: RANGE in table.");
}

CharReader::Status CharReader::host(Char& c) {
  if (set_.cls == xxxCLASS_DBCS) {
    if (n_ - at_ < 2) return fail("Conversion failed: source character incomplete");
    c = {uint32_t(in_[at_] << 8 | in_[at_ + 1]), true};
    at_ += 2;
    return Status::ok;
  }
  // Shift characters change the mode but yield no character, hence the loop. The bytes 0E 42 C1 0F
  // C1 give the double-byte 0x42C1 and then the single-byte 0xC1.
  while (at_ < n_) {
    uint8_t b = in_[at_];
    if (!in_dbcs_) {
      if (b != kShiftOut) {
        c = {b, false};
        ++at_;
        return Status::ok;
      }
      if (at_ + 1 == n_) return fail("Conversion failed: unpaired SO character");
      // The mode stays single-byte, so the next call returns the SI as a character as well.
      if (in_[at_ + 1] == kShiftIn) {  // an empty run: both pass as single-byte characters
        c = {b, false};
        ++at_;
        return Status::ok;
      }
      in_dbcs_ = true;
      ++at_;
      continue;
    }
    if (b == kShiftIn) {
      in_dbcs_ = false;
      ++at_;
      continue;
    }
    if (n_ - at_ < 2) return fail("Conversion failed: source character incomplete");
    // An SI in second place means the run closed after an odd number of bytes, as in 0E 42 0F.
    if (in_[at_ + 1] == kShiftIn) return fail("Conversion failed: half DBCS character found");
    c = {uint32_t(b << 8 | in_[at_ + 1]), true};
    at_ += 2;
    return Status::ok;
  }
  // Reached when a closing SI was the last byte; next then reports the end.
  return next(c);
}

CharReader::Status CharReader::lead_bytes(Char& c) {
  // A count of 0 means that the table has the entry but no line filled it.
  if (!lead_ || lead_->count == 0 || lead_->count > 3) return fail("Conversion failed: RANGE in table.");
  uint8_t b = in_[at_];
  bool leads = false;
  for (uint32_t i = 0; i < lead_->count; ++i) leads |= b >= lead_->low[i] && b <= lead_->high[i];
  if (!leads) {
    c = {b, false};
    ++at_;
    return Status::ok;
  }
  if (n_ - at_ < 2) return fail("Conversion failed: source character incomplete");
  c = {uint32_t(b << 8 | in_[at_ + 1]), true};
  at_ += 2;
  return Status::ok;
}

CharReader::Status CharReader::utf8(Char& c) {
  uint8_t b = in_[at_];
  // Length 0 covers continuation bytes standing first as well as lead bytes of four-byte forms,
  // which exceed the 16-bit normalised value.
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0) return fail("Conversion failed: source character too long");
  if (n_ - at_ < len) return fail("Conversion failed: source character incomplete");
  uint32_t v = len == 1 ? b : len == 2 ? b & 0x1F : b & 0x0F;
  for (size_t i = 1; i < len; ++i) {
    uint8_t k = in_[at_ + i];
    if ((k & 0xC0) != 0x80) return fail("Conversion failed: source character incomplete");
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    v = v << 6 | (k & 0x3F);
  }
  c = {v, false};
  at_ += len;
  return Status::ok;
}

CharReader::Status CharReader::euc(Char& c) {
  uint8_t b = in_[at_];
  size_t len = 1;
  if (b >= 0x80) {
    if (!widths_) return fail("Conversion failed: RANGE in table.");
    // 0x8E and 0x8F announce code sets 2 and 3 and are not part of the table's width, so 1 is
    // added. With width 2, a character after 0x8E takes three bytes; in code set 1 the width
    // already counts the first byte.
    if (b == 0x8E) len = 1 + size_t(widths_->count > 2 ? widths_->width[2] : 0);
    else if (b == 0x8F) len = 1 + size_t(widths_->count > 3 ? widths_->width[3] : 0);
    else len = widths_->count > 1 ? widths_->width[1] : 0;
    if (len == 0 || (len == 1 && (b == 0x8E || b == 0x8F))) return fail("Conversion failed: RANGE in table.");
  }
  if (len > 4) return fail("Conversion failed: source character too long");
  if (n_ - at_ < len) return fail("Conversion failed: source character incomplete");
  uint32_t v = 0;
  for (size_t i = 0; i < len; ++i) v = v << 8 | in_[at_ + i];
  c = {v, false};
  at_ += len;
  return Status::ok;
}

CharWriter::CharWriter(const CcsidNode& set, uint8_t* out, size_t room)
    : set_(set), out_(out), room_(room) {}

bool CharWriter::bytes(const uint8_t* b, size_t n) {
  // All or nothing, so a full buffer never ends in part of a character.
  if (room_ - at_ < n) return false;
  for (size_t i = 0; i < n; ++i) out_[at_++] = b[i];
  return true;
}

bool CharWriter::put(const Char& c) {
  uint8_t b[4];
  switch (set_.encoding) {
    case xxxENC_UCS2:
      b[0] = uint8_t(c.value);
      b[1] = uint8_t(c.value >> 8);
      return bytes(b, 2);
    case xxxENC_UTF8: {
      uint32_t v = c.value & 0xFFFF;
      if (v < 0x80) {
        b[0] = uint8_t(v);
        return bytes(b, 1);
      }
      if (v < 0x800) {
        b[0] = uint8_t(0xC0 | v >> 6);
        b[1] = uint8_t(0x80 | (v & 0x3F));
        return bytes(b, 2);
      }
      b[0] = uint8_t(0xE0 | v >> 12);
      b[1] = uint8_t(0x80 | (v >> 6 & 0x3F));
      b[2] = uint8_t(0x80 | (v & 0x3F));
      return bytes(b, 3);
    }
    case xxxENC_EUC: {
      // The highest non-zero byte gives the length: 0x8EA1B1 goes out as three bytes.
      size_t n = c.value > 0xFFFFFF ? 4 : c.value > 0xFFFF ? 3 : c.value > 0xFF ? 2 : 1;
      for (size_t i = 0; i < n; ++i) b[i] = uint8_t(c.value >> (8 * (n - 1 - i)));
      return bytes(b, n);
    }
    default: break;
  }
  bool dbcs = c.value > 0xFF;
  b[0] = uint8_t(c.value >> 8);
  b[1] = uint8_t(c.value);
  if (set_.encoding != xxxENC_HOST || set_.cls != xxxCLASS_MIXED) return dbcs ? bytes(b, 2) : bytes(b + 1, 1);
  if (!dbcs) {
    if (in_dbcs_) {
      // Room is needed for the SI and the character together; writing the SI alone would break the
      // promise that a refused character leaves nothing behind.
      if (room_ - at_ < 2) {
        warning_ = "Conversion warning: no room in output for SO & SI characters";
        return false;
      }
      out_[at_++] = kShiftIn;
      in_dbcs_ = false;
    }
    return bytes(b + 1, 1);
  }
  // A double-byte character goes out only with room for itself and the closing SI.
  size_t need = in_dbcs_ ? 3 : 4;
  // Three bytes are the character and its SI, four add the SO. With room 5, one double-byte
  // character leaves two bytes, so a second is refused and finish still has space for the SI.
  if (room_ - at_ < need) {
    warning_ = "Conversion warning: no room in output for DBCS & SI characters";
    return false;
  }
  if (!in_dbcs_) out_[at_++] = kShiftOut;
  in_dbcs_ = true;
  return bytes(b, 2);
}

void CharWriter::finish() {
  if (in_dbcs_ && at_ < room_) {
    out_[at_++] = kShiftIn;
    in_dbcs_ = false;
  }
}

uint8_t substituteFor(int32_t targetEncoding) {
  return targetEncoding == xxxENC_HOST ? 0x3F : targetEncoding == xxxENC_ISO ? 0x1A : 0x7F;
}

}  // namespace xk
