/* Internal header of the common services: reading characters of a source encoding into their
 * normalised form, and writing normalised characters in a target encoding.
 *
 * Normalised form: a single-byte character c is 0x00cc; a double-byte character is its two
 * bytes; a UCS-2 or UTF-8 character its 16-bit value; an EUC character its bytes right-aligned
 * in 32 bits. */
#ifndef XK_CS_CHAR_FORMS_H
#define XK_CS_CHAR_FORMS_H

#include <cstddef>
#include <cstdint>

#include "ccsid_table.h"

namespace xk {

constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;

struct Char {
  uint32_t value;
  bool dbcs;  // a double-byte character of a host, PC or ISO set
};

class CharReader {
 public:
  enum class Status { ok, end, bad };
  // singleOnly: every byte is one character (no shifts, no lead bytes). requireShiftIn: a
  // mixed host string must not end in double-byte mode.
  CharReader(const CcsidNode& set, const CcsidTable& table, const uint8_t* in, size_t n,
             bool singleOnly, bool requireShiftIn);
  Status next(Char& c);
  size_t consumed() const { return at_; }  // bytes of whole characters read so far
  const char* failure() const { return failure_; }

 private:
  Status fail(const char* why);
  Status host(Char& c);
  Status lead_bytes(Char& c);
  Status utf8(Char& c);
  Status euc(Char& c);

  const CcsidNode& set_;
  const LeadRanges* lead_;
  const EucWidths* widths_;
  const uint8_t* in_;
  size_t n_;
  size_t at_ = 0;
  bool single_only_;
  bool require_shift_in_;
  bool in_dbcs_ = false;
  const char* failure_ = nullptr;
};

class CharWriter {
 public:
  CharWriter(const CcsidNode& set, uint8_t* out, size_t room);
  // false when the character does not fit (nothing of it is written).
  bool put(const Char& c);
  // Ends a host mixed string in single-byte mode.
  void finish();
  size_t written() const { return at_; }
  const char* warning() const { return warning_; }

 private:
  bool bytes(const uint8_t* b, size_t n);

  const CcsidNode& set_;
  uint8_t* out_;
  size_t room_;
  size_t at_ = 0;
  bool in_dbcs_ = false;
  const char* warning_ = nullptr;
};

// The character that stands for a double-byte character in a single-byte target.
uint8_t substituteFor(int32_t targetEncoding);

}  // namespace xk

#endif
