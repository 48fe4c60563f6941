/*
 * Converts message data according to the format in its descriptor: plain text, text behind a
 * transmission header, or a trigger message. convertMessage settles the source and target sets and
 * lets the helpers work on copies, which replace the caller's data only after every conversion has
 * succeeded. convertText does the iconv work, and convertField adds the fixed-length rule that the
 * trigger layout needs.
 */
#include "text_convert.h"

#include <iconv.h>

#include <cstring>
#include <utility>

#include "xkrc.h"

namespace xkqm {

namespace {

// Character sets this queue manager knows, by their iconv names.
const char* iconvName(int32_t ccsid) {
  switch (ccsid) {
    case 37: return "CP037";
    case 367: return "ASCII";
    case 437: return "CP437";
    case 500: return "CP500";
    case 819: return "ISO8859-1";
    case 850: return "CP850";
    case 912: return "ISO8859-2";
    case 923: return "ISO8859-15";
    case 1047: return "CP1047";
    case 1208: return "UTF-8";
    case 1252: return "CP1252";
    default: return nullptr;
  }
}

bool sameFormat(const char* field, const char* name) { return std::memcmp(field, name, 8) == 0; }

// Converts text in place; a reason as convertMessage gives it.
int32_t convertText(int32_t from, int32_t to, std::vector<uint8_t>& text) {
  // Equal sets return before the name lookup, so even a set missing from the table passes when
  // both sides agree.
  if (from == to) return XKRC_NONE;
  const char* fromName = iconvName(from);
  const char* toName = iconvName(to);
  if (!fromName) return XKRC_SOURCE_CCSID_ERROR;
  if (!toName) return XKRC_TARGET_CCSID_ERROR;
  iconv_t cd = iconv_open(toName, fromName);
  if (cd == iconv_t(-1)) return XKRC_NOT_CONVERTED;
  // Sized for growth, since one ISO8859-1 byte can become two in UTF-8: 10 input bytes get 56
  // bytes of room.
  std::vector<uint8_t> out(text.size() * 4 + 16);
  char* in = reinterpret_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // Leftover input counts as failure too, so a text is never accepted half converted.
  if (rc == size_t(-1) || inLeft != 0) return XKRC_NOT_CONVERTED;
  // iconv lowered outLeft by what it wrote: with 56 bytes of room and 44 left, 12 are kept.
  out.resize(out.size() - outLeft);
  text.swap(out);
  return XKRC_NONE;
}

// Converts a fixed-length character field in place; a field whose converted text has another
// length does not convert.
int32_t convertField(int32_t from, int32_t to, uint8_t* field, size_t length) {
  std::vector<uint8_t> text(field, field + length);
  int32_t reason = convertText(from, to, text);
  if (reason != XKRC_NONE) return reason;
  // The fields behind this one sit at fixed offsets, so a field that grows, say from 160 to 161
  // bytes, is refused rather than cut.
  if (text.size() != length) return XKRC_NOT_CONVERTED;
  std::memcpy(field, text.data(), length);
  return XKRC_NONE;
}

uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }

// A trigger message: its character fields in the target character set, its two integers
// (version and application type) in the target byte order.
int32_t convertTrigger(int32_t from, int32_t to, int32_t fromEncoding, int32_t toEncoding,
                       std::vector<uint8_t>& data) {
  constexpr size_t kLength = 684;
  constexpr size_t kIntegers[] = {4, 168};
  // Together with the two 4-byte integers at 4 and 168, these ranges cover bytes 0 to 683 without
  // gap or overlap.
  constexpr std::pair<size_t, size_t> kCharacterFields[] = {{0, 4}, {8, 160}, {172, 512}};
  std::vector<uint8_t> converted = data;
  for (const auto& [offset, length] : kCharacterFields) {
    int32_t reason = convertField(from, to, converted.data() + offset, length);
    if (reason != XKRC_NONE) return reason;
  }
  // Just the low four bits of the encodings decide the swap; a difference in higher bits leaves
  // the integers alone.
  if ((fromEncoding & 0xF) != (toEncoding & 0xF)) {
    for (size_t offset : kIntegers) {
      uint32_t v;
      std::memcpy(&v, converted.data() + offset, 4);
      v = swapped(v);
      std::memcpy(converted.data() + offset, &v, 4);
    }
  }
  converted.resize(kLength);
  // Bytes past the fixed part are carried over unconverted: of 700 bytes, the last 16 stay as they
  // were.
  converted.insert(converted.end(), data.begin() + kLength, data.end());
  data.swap(converted);
  return XKRC_NONE;
}

// The transmission header: "XQH ", version, remote queue and queue manager, then a descriptor.
constexpr size_t kXqhLength = 428;
constexpr size_t kXqhMd = 104;

}  // namespace

int32_t convertMessage(XKMD& md, int32_t targetCcsid, int32_t targetEncoding, int32_t qmgrCcsid,
                       std::vector<uint8_t>& data) {
  int32_t to = targetCcsid == 0 ? qmgrCcsid : targetCcsid;
  // A zero in the descriptor stands for the queue manager's own set, as it does for the target.
  int32_t from = md.characterSet == 0 ? qmgrCcsid : md.characterSet;
  if (sameFormat(md.format, "XKSTR   ")) {
    std::vector<uint8_t> text = data;
    int32_t reason = convertText(from, to, text);
    if (reason != XKRC_NONE) return reason;
    data.swap(text);
    md.characterSet = to;
    md.encoding = targetEncoding;
    return XKRC_NONE;
  }
  if (sameFormat(md.format, "XKXMIT  ") && data.size() >= kXqhLength &&
      std::memcmp(data.data(), "XQH ", 4) == 0) {
    XKMD inner;
    std::memcpy(&inner, data.data() + kXqhMd, XKMD_LENGTH_1);
    if (!sameFormat(inner.format, "XKSTR   ")) return XKRC_NONE;
    std::vector<uint8_t> text(data.begin() + kXqhLength, data.end());
    // The text behind the header is described by the embedded descriptor, so its set is the source
    // here, not the one in md.
    int32_t innerFrom = inner.characterSet == 0 ? qmgrCcsid : inner.characterSet;
    int32_t reason = convertText(innerFrom, to, text);
    if (reason != XKRC_NONE) return reason;
    inner.characterSet = to;
    inner.encoding = targetEncoding;
    // The converted text may differ in length, so the data is cut back to the header and the text
    // appended anew.
    data.resize(kXqhLength);
    std::memcpy(data.data() + kXqhMd, &inner, XKMD_LENGTH_1);
    data.insert(data.end(), text.begin(), text.end());
    return XKRC_NONE;
  }
  if (sameFormat(md.format, "XKTRIG  ") && data.size() >= 684) {
    int32_t reason = convertTrigger(from, to, md.encoding, targetEncoding, data);
    if (reason != XKRC_NONE) return reason;
    md.characterSet = to;
    md.encoding = targetEncoding;
    return XKRC_NONE;
  }
  // Other formats, and headers or trigger messages too short for their layout, pass only if no
  // change of character set is asked.
  if (from == to) return XKRC_NONE;
  return XKRC_FORMAT_ERROR;
}

}  // namespace xkqm
