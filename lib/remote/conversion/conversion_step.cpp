// Bounded field access, the CCSID pair check with the session's cache, character conversion,
// and the conversion of one structure.
#include <algorithm>
#include <cstring>

#include "code_conversion.h"
#include "conversion_steps.h"
#include "error_block.h"
#include "return_codes.h"
#include "xkc.h"
#include "xki_codec.h"

namespace xk::conv {

// Gives the structure converters bounded access to a segment's bytes and converts its text in
// place. Reads beyond the end return false and leave the value alone; writes and swaps there do
// nothing. A Step covers one structure: begin checks the CCSID pair through checkPair, which keeps
// the pair's facts in the session, and text or texts then convert fields through convertText. That
// tries the session's byte map first and calls the conversion service only when the map cannot do
// the whole text.
bool Fields::read32(uint64_t offset, Order order, uint32_t& value) const {
  if (!holds(offset, 4)) return false;
  value = order == Order::big ? load_be32(p_ + offset) : load_le32(p_ + offset);
  return true;
}

bool Fields::read16(uint64_t offset, Order order, uint16_t& value) const {
  if (!holds(offset, 2)) return false;
  value = order == Order::big ? load_be16(p_ + offset) : load_le16(p_ + offset);
  return true;
}

void Fields::write32(uint64_t offset, Order order, uint32_t value) {
  if (!holds(offset, 4)) return;
  order == Order::big ? store_be32(p_ + offset, value) : store_le32(p_ + offset, value);
}

void Fields::write16(uint64_t offset, Order order, uint16_t value) {
  if (!holds(offset, 2)) return;
  order == Order::big ? store_be16(p_ + offset, value) : store_le16(p_ + offset, value);
}

void Fields::swap16(uint64_t offset) {
  if (holds(offset, 2)) std::swap(p_[offset], p_[offset + 1]);
}

void Fields::swapWords(uint64_t offset, uint64_t count) {
  if (offset >= n_) return;
  // A count larger than the data is cut to the whole words left: at offset 56 of 70 bytes, 14 / 4
  // leaves 3 words, and the last 2 bytes stay as they are.
  count = std::min<uint64_t>(count, (n_ - offset) / 4);
  for (uint8_t *w = p_ + offset, *end = w + 4 * count; w != end; w += 4) {
    std::swap(w[0], w[3]);
    std::swap(w[1], w[2]);
  }
}

// Compares with what is left instead of adding offset and length, so huge values cannot wrap: 20
// bytes at offset 90 of 100 give 10.
uint32_t Fields::inside(uint64_t offset, uint64_t n) const {
  return offset >= n_ ? 0 : uint32_t(std::min<uint64_t>(n, n_ - offset));
}

// The eye-catcher is written from constants rather than converted, so it comes out right whatever
// the text conversion does.
void Fields::rewriteEyeCatcher(uint64_t offset, const uint8_t (&ascii)[4],
                               const uint8_t (&ebcdic)[4], bool targetNotEbcdic) {
  if (holds(offset, 4)) std::memcpy(p_ + offset, targetNotEbcdic ? ascii : ebcdic, 4);
}

// Only the low four bits decide: 0x111 gives big, 0x222 little, and so does any value there other
// than 1.
Order integerOrder(uint32_t encoding) { return (encoding & 0xF) == 1 ? Order::big : Order::little; }

Order orderAgainst(uint32_t encoding, uint32_t targetEncoding) {
  const Order target = integerOrder(targetEncoding);
  // The order is worked out relative to the target: the same when the encodings do not differ,
  // otherwise the opposite, so that a difference always means a swap.
  if (!encodingsDiffer(encoding, targetEncoding)) return target;
  return target == Order::big ? Order::little : Order::big;
}

namespace {

void record(Job& job, xecReturnCode rc, uint32_t source, uint32_t target) {
  rrxError(&job.context->errorBlock, rc, int32_t(source), int32_t(target), 0, nullptr, 0, nullptr,
           0, nullptr);
}

void directionFacts(const RCCP& cache, uint32_t source, PairFacts& facts) {
  // The cache holds a pair in either order, so the side of the source is looked up first and the
  // target is the other one. The source must be one of the two.
  const int s = cache.ccsid[0] == source ? 0 : 1;
  facts.compatible = cache.compatible != 0;
  facts.sourceMultiByte = cache.multiByte[s] != 0;
  facts.targetNotEbcdic = cache.notEbcdic[1 - s] != 0;
}

// Bytes below the limit are whole characters by themselves. Single-byte sets allow all 256, which
// is why the result is wider than a byte; UTF-8 allows the first 128, and 0 keeps the map out of
// use.
uint16_t wholeByteLimit(uint32_t encoding, uint32_t cls) {
  const bool byteSet =
      encoding == xxxENC_HOST || encoding == xxxENC_PC || encoding == xxxENC_ISO;
  if (byteSet && cls == xxxCLASS_SBCS) return 256;
  return encoding == xxxENC_UTF8 ? 128 : 0;
}

// What one byte becomes alone: true and the byte when it converts cleanly into exactly one.
bool convertsToOneByte(uint32_t from, uint32_t to, uint8_t byte, uint8_t& result) {
  const char in = char(byte);
  // Room for two bytes, so that a character which grows shows up as a length other than 1.
  char out[2] = {};
  uint32_t length = sizeof out;
  // A warning counts as no as well, so such a byte goes to the full conversion, whose return code
  // then reaches the caller.
  if (xcsConvertString(from, to, &in, 1, out, &length, xcsCONVERT_USE_DEFAULTS) != 0 ||
      length != 1)
    return false;
  result = uint8_t(out[0]);
  return true;
}

// Converts text in place through the session's byte map when the pair is the one cached and
// every byte of the text is known to become one byte; false (the text untouched) otherwise.
// The result is the one the conversion call gives: text of whole one-byte characters converts
// character by character, with nothing to pad.
bool convertThroughMap(RCCP& cache, uint32_t from, uint32_t to, uint8_t* text, uint32_t n) {
  // The side of the source picks one of two maps, one for each direction of the pair.
  int s;
  if (cache.ccsid[0] == from && cache.ccsid[1] == to) s = 0;
  else if (cache.ccsid[1] == from && cache.ccsid[0] == to) s = 1;
  else return false;
  const uint16_t limit = cache.wholeByteLimit[s];
  uint8_t* found = cache.byteFound[s];
  uint8_t* map = cache.byteMap[s];
  // Every byte is checked before any is written, so that a false leaves the text whole for the
  // conversion call. The maps fill as bytes turn up: 0 is not tried yet, 1 is known to become one
  // byte, 2 is known not to.
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = text[i];
    if (b >= limit) return false;
    if (found[b] == 0) found[b] = convertsToOneByte(from, to, b, map[b]) ? 1 : 2;
    if (found[b] != 1) return false;
  }
  for (uint32_t i = 0; i < n; ++i) text[i] = map[text[i]];
  return true;
}

}  // namespace

xecReturnCode checkPair(Job& job, uint32_t source, uint32_t target, PairFacts& facts) {
  RCCP& cache = job.session->ccsidPair;
  // The pair counts as cached in both directions, since requests and replies convert opposite
  // ways.
  const bool cached = (cache.ccsid[0] == source && cache.ccsid[1] == target) ||
                      (cache.ccsid[0] == target && cache.ccsid[1] == source);
  if (!cached) {
    // Starting from zeros also drops the byte maps of the former pair, which would be wrong for
    // the new one.
    RCCP fresh = {};
    xecReturnCode rc = xcsCCSIDCompatible(source, target);
    if (rc == 0) {
      // An incompatible pair is not an error here: compatible stays 0 and the types are still
      // queried.
      fresh.compatible = 1;
    } else if (rc != xecX_W_INCOMPATIBLE_CCSIDS) {
      // A CCSID that is not known is recorded as rrcE_INVALID_CCSID, while the caller gets the
      // service's own code.
      record(job, rc == xecX_E_FROM_CCSID || rc == xecX_E_TO_CCSID ? rrcE_INVALID_CCSID : rc,
             source, target);
      return rc;
    }
    const uint32_t ccsids[2] = {source, target};
    for (int i = 0; i < 2; ++i) {
      uint32_t type[2] = {};
      if ((rc = xcsQueryCCSIDType(ccsids[i], type)) != 0) {
        record(job, rc, source, target);
        return rc;
      }
      fresh.ccsid[i] = ccsids[i];
      fresh.notEbcdic[i] = type[0] != xxxENC_HOST;
      fresh.multiByte[i] = type[1] == xxxCLASS_DBCS || type[1] == xxxCLASS_MIXED;
      fresh.wholeByteLimit[i] = wholeByteLimit(type[0], type[1]);
    }
    // Kept only once both are known, so that a failed check is made again next time.
    cache = fresh;
  }
  // Worked out on a cache hit too, because the same pair may now be asked for the other way round.
  directionFacts(cache, source, facts);
  cache.targetNotEbcdic = facts.targetNotEbcdic;
  cache.sourceMultiByte = facts.sourceMultiByte;
  return 0;
}

xecReturnCode convertInPlace(Job& job, uint32_t from, uint32_t to, uint8_t* text, uint32_t n) {
  if (n == 0 || convertThroughMap(job.session->ccsidPair, from, to, text, n)) return 0;
  uint32_t out = n;
  char* p = reinterpret_cast<char*>(text);
  // The output may not exceed the n bytes of the field, and a shorter result is padded, so the
  // fields behind it do not move.
  return xcsConvertString(from, to, p, n, p, &out, xcsCONVERT_USE_DEFAULTS | xcsCONVERT_PAD);
}

xecReturnCode convertText(Job& job, uint32_t from, uint32_t to, uint8_t* text, uint32_t n) {
  xecReturnCode rc = convertInPlace(job, from, to, text, n);
  // A warning is handed back but leaves the error block alone.
  if (conversionFailed(rc)) record(job, rc, from, to);
  return rc;
}

Step::Step(Job& job, Fields bytes, uint32_t sourceCcsid, uint32_t sourceEncoding, bool converting)
    : job_(job),
      bytes_(bytes),
      sourceCcsid_(sourceCcsid),
      sourceEncoding_(sourceEncoding),
      sourceOrder_(orderAgainst(sourceEncoding, job.cv->targetEncoding)),
      converting_(converting) {}

xecReturnCode Step::begin() {
  // Must run before text and texts when characters are converted, as texts relies on the facts set
  // here. Without character conversion there is no pair to check.
  if (!chars()) return 0;
  return checkPair(job_, sourceCcsid_, job_.cv->targetCcsid, facts_);
}

void Step::text(uint64_t offset, uint64_t n) {
  // The first failure sticks and turns later calls into no-ops, so a caller may convert a run of
  // fields and look at the result once at the end.
  if (!chars() || failure_ != 0) return;
  // The offset is held to the end of the bytes, where inside gives 0 and nothing is converted.
  xecReturnCode rc = convertText(job_, sourceCcsid_, job_.cv->targetCcsid,
                                 bytes_.data() + std::min<uint64_t>(offset, bytes_.size()),
                                 bytes_.inside(offset, n));
  if (conversionFailed(rc))
    failure_ = rc;
  else
    lastText_ = rc;
}

void Step::texts(const uint16_t (*fields)[2], int count) {
  if (!chars() || failure_ != 0) return;
  // Multi-byte fields are converted one by one, since a character or shift state cut off at the
  // end of one field would spoil the next.
  if (facts_.sourceMultiByte) {
    for (int i = 0; i < count; ++i) text(fields[i][0], fields[i][1]);
    return;
  }
  // Single-byte text converts character by character: one conversion of all the fields.
  uint8_t gathered[256];
  // The same selection runs for gathering and for putting back, so both passes agree on every
  // position: fields of 48 and 28 bytes sit at 0 and 48, 76 in all.
  auto each = [&](auto move) {
    uint32_t used = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t n = bytes_.inside(fields[i][0], fields[i][1]);
      if (n == 0 || used + n > sizeof gathered) continue;
      move(bytes_.data() + fields[i][0], gathered + used, n);
      used += n;
    }
    return used;
  };
  uint32_t used =
      each([](uint8_t* field, uint8_t* copy, uint32_t n) { std::memcpy(copy, field, n); });
  xecReturnCode rc = convertText(job_, sourceCcsid_, job_.cv->targetCcsid, gathered, used);
  if (conversionFailed(rc)) {
    failure_ = rc;
    return;
  }
  lastText_ = rc;
  // Copied back only after success; a failed conversion leaves the fields as they were.
  each([](uint8_t* field, uint8_t* copy, uint32_t n) { std::memcpy(field, copy, n); });
}

xecReturnCode sizeStructure(Step& s, SizeByVersion sizing, int32_t shortReason, uint32_t& version,
                            uint32_t& length) {
  constexpr uint32_t kVersionAt = 4;  // behind the eye-catcher, in every structure
  // The version sits at the same place in each structure and must be read first, since the length
  // follows from it.
  if (!s.read(kVersionAt, version)) return shortReason;
  int32_t cc = XKCC_OK, reason = XKRC_NONE;
  const int32_t sized = sizing(s.job().session, int32_t(version), &cc, &reason);
  if (cc == XKCC_FAILED) return reason;
  // A structure longer than the bytes at hand is refused with the caller's own reason, before
  // length is set.
  if (uint32_t(sized) > s.bytes().size()) return shortReason;
  length = uint32_t(sized);
  // From here on the step reaches no further than this structure, so its conversion cannot touch
  // what follows.
  s.limit(length);
  return 0;
}

void swapFeedback(Step& s, uint64_t offset, int32_t fields, uint64_t count) {
  // Without a feedback field in the records, or without a change of byte order, there is nothing
  // to do.
  if (!(fields & XKPMRF_FEEDBACK) || !s.swaps()) return;
  const uint64_t each = putMsgRecordLength(fields);
  // The feedback follows the ids that are present, so their length is its place in the record.
  // With records of 52 bytes and ids of 48, that of the third record is at 2 * 52 + 48 = 152 from
  // the first.
  const uint64_t at =
      putMsgRecordLength(fields & (XKPMRF_MSG_ID | XKPMRF_CORREL_ID | XKPMRF_GROUP_ID));
  for (uint64_t i = 0; i < count; ++i) s.swap(offset + i * each + at);
}

}  // namespace xk::conv

XCS_BEGIN_C

void rriStartConversion(RCVC* conversion, uint32_t localCcsid, uint32_t entryCcsid,
                        uint32_t entryEncoding, uint32_t targetCcsid, uint32_t targetEncoding) {
  std::memset(conversion, 0, sizeof *conversion);
  conversion->localCcsid = localCcsid;
  // The source values start out equal to the entry values but are separate fields, so one can
  // change while the other keeps what the data came in with.
  conversion->entryCcsid = conversion->sourceCcsid = entryCcsid;
  conversion->entryEncoding = conversion->sourceEncoding = entryEncoding;
  conversion->targetCcsid = targetCcsid;
  conversion->targetEncoding = targetEncoding;
}

XCS_END_C
