// The pieces of segment conversion: bounded access to the fields of a structure inside a
// segment, the conversion of one structure (Step), and the converters of each structure kind.
#ifndef XK_REMOTE_CONVERSION_STEPS_H
#define XK_REMOTE_CONVERSION_STEPS_H

#include <cstdint>

#include "byte_codec.h"
#include "channel_context.h"
#include "segment_conversion.h"
#include "xkc.h"

namespace xk::conv {

// The bytes of a structure inside a segment: [data, data + size). Every access is checked
// against the size; a field that does not lie wholly inside is left alone (characters: the part
// inside is converted).
class Fields {
 public:
  Fields() = default;
  Fields(uint8_t* data, uint32_t size) : p_(data), n_(size) {}
  uint8_t* data() const { return p_; }
  uint32_t size() const { return n_; }
  bool holds(uint64_t offset, uint64_t length) const { return offset + length <= n_; }
  // The bytes from offset on (none when offset is beyond the end).
  Fields from(uint64_t offset) const {
    return offset <= n_ ? Fields(p_ + offset, uint32_t(n_ - offset)) : Fields(p_ + n_, 0);
  }
  bool read32(uint64_t offset, Order order, uint32_t& value) const;
  bool read16(uint64_t offset, Order order, uint16_t& value) const;
  void write32(uint64_t offset, Order order, uint32_t value);
  void write16(uint64_t offset, Order order, uint16_t value);
  void swap16(uint64_t offset);
  // Reverses each of count 4-byte words from offset, as far as whole words lie inside.
  void swapWords(uint64_t offset, uint64_t count);
  // How many of n characters from offset lie inside.
  uint32_t inside(uint64_t offset, uint64_t n) const;
  // Writes one of the eye-catchers below in ASCII or EBCDIC, when it lies inside.
  void rewriteEyeCatcher(uint64_t offset, const uint8_t (&ascii)[4], const uint8_t (&ebcdic)[4],
                         bool targetNotEbcdic);

 private:
  uint8_t* p_ = nullptr;
  uint32_t n_ = 0;
};

// Integers are swapped when the integer encodings (the low four bits) differ.
inline bool encodingsDiffer(uint32_t a, uint32_t b) { return (a & 0xF) != (b & 0xF); }
// The order of integers in an encoding, seen from the target: the target's order (low four
// bits 1: most significant byte first, else least), or the other one when the encodings
// differ, whatever the low bits of the first say.
Order orderAgainst(uint32_t encoding, uint32_t targetEncoding);

Order integerOrder(uint32_t encoding);

// One conversion: the channel context, its session and the conversion context.
struct Job {
  RWRK* context;
  RSES* session;
  RCVC* cv;
};

// What the code-page table says of a pair of CCSIDs in one direction.
struct PairFacts {
  bool compatible = false;
  bool targetNotEbcdic = false;
  bool sourceMultiByte = false;
};

// The facts of a source and target CCSID, from the session's pair cache when it holds the pair
// in either direction, else checked and cached. A failure is recorded and returned.
xecReturnCode checkPair(Job& job, uint32_t source, uint32_t target, PairFacts& facts);

// Converts n characters at text in place, a shorter result blank padded: 0, a warning or a
// failure (severity 0x20 or 0x40), recorded nowhere.
xecReturnCode convertInPlace(Job& job, uint32_t from, uint32_t to, uint8_t* text, uint32_t n);
// The same, with a failure recorded with the two CCSIDs.
xecReturnCode convertText(Job& job, uint32_t from, uint32_t to, uint8_t* text, uint32_t n);
inline bool conversionFailed(xecReturnCode rc) {
  return (rc >> 24) == 0x20u || (rc >> 24) == 0x40u;
}

// The conversion of one structure at the start of the bytes given, from a source CCSID and
// encoding into the job's target. Character conversions stop at the first failure, which
// result() gives; swaps and reads never leave the bytes given.
class Step {
 public:
  Step(Job& job, Fields bytes, uint32_t sourceCcsid, uint32_t sourceEncoding, bool converting);

  // An integer of the structure as it stands in its source order; false when not inside.
  bool read(uint64_t offset, uint32_t& value) const {
    return bytes_.read32(offset, sourceOrder_, value);
  }
  int32_t readInt(uint64_t offset) const {
    uint32_t v = 0;
    read(offset, v);
    return int32_t(v);
  }
  // Narrows the bytes to the structure's checked length.
  void limit(uint32_t length) { bytes_ = Fields(bytes_.data(), length); }
  // Checks the CCSID pair when characters are to be converted; a failure is returned.
  xecReturnCode begin();

  bool chars() const { return converting_ && sourceCcsid_ != job_.cv->targetCcsid; }
  bool swaps() const {
    return converting_ && encodingsDiffer(sourceEncoding_, job_.cv->targetEncoding);
  }
  const PairFacts& facts() const { return facts_; }

  void text(uint64_t offset, uint64_t n);
  // Converts each field alone, or (single-byte source) all of them gathered into one.
  void texts(const uint16_t (*fields)[2], int count);
  void swap(uint64_t offset, uint64_t words = 1) {
    if (swaps()) bytes_.swapWords(offset, words);
  }
  void swap16(uint64_t offset) {
    if (swaps()) bytes_.swap16(offset);
  }

  xecReturnCode result() const { return failure_ != 0 ? failure_ : lastText_; }
  Fields& bytes() { return bytes_; }
  Order sourceOrder() const { return sourceOrder_; }
  // The order the structure's integers stand in after the step.
  Order currentOrder() const {
    return swaps() ? integerOrder(job_.cv->targetEncoding) : sourceOrder_;
  }
  uint32_t sourceCcsid() const { return sourceCcsid_; }
  uint32_t sourceEncoding() const { return sourceEncoding_; }
  bool converting() const { return converting_; }
  Job& job() { return job_; }

 private:
  Job& job_;
  Fields bytes_;
  uint32_t sourceCcsid_;
  uint32_t sourceEncoding_;
  Order sourceOrder_;
  bool converting_;
  PairFacts facts_;
  xecReturnCode failure_ = 0;
  xecReturnCode lastText_ = 0;
};

// The session's sizing of a structure without record arrays, by its version.
using SizeByVersion = int32_t (*)(const RSES* session, int32_t version, int32_t* compCode,
                                  int32_t* reason);
// The sizing of a record whose application form is its wire form (XKMD, XKGMO).
template <typename Record, int32_t (*Size)(const RSES*, const Record*, int32_t*, int32_t*)>
int32_t sizeOfVersion(const RSES* session, int32_t version, int32_t* compCode, int32_t* reason) {
  Record probe = {};
  probe.version = version;
  return Size(session, &probe, compCode, reason);
}
// Reads the structure's version in its source order and sizes it: 0 and its length, or the
// sizing's reason, or shortReason when the bytes given are fewer. The step is narrowed to it.
xecReturnCode sizeStructure(Step& s, SizeByVersion sizing, int32_t shortReason, uint32_t& version,
                            uint32_t& length);

// Swaps the feedback word of each of count put-message records from offset, when the fields
// of the records hold one.
void swapFeedback(Step& s, uint64_t offset, int32_t fields, uint64_t count);

// Structures in the segment's own CCSID and encoding (the context's entry values). Each checks
// its whole length against rest, converts it and moves rest past it; a short or malformed
// structure gives its reason code.
xecReturnCode convertObjectDescriptor(Job& job, Fields& rest);
xecReturnCode convertGetOptions(Job& job, Fields& rest);
xecReturnCode convertPutOptions(Job& job, Fields& rest);

// Chained structures, in the context's current source CCSID and encoding; each leaves in the
// context the format, CCSID and encoding of what follows it. With converting false nothing is
// converted, but the length is checked and the chain followed.
xecReturnCode convertMessageDescriptor(Job& job, Fields& rest, bool converting);
xecReturnCode convertTransmissionHeader(Job& job, Fields& rest, bool converting);

// The call data of a client call or reply segment (from byte 44).
xecReturnCode convertCallData(Job& job, Fields segment, uint8_t type);

}  // namespace xk::conv

#endif
