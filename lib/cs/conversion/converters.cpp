// Character loops of the two converters: translation tables between host, PC and ISO sets,
// and conversions through the normalised form with one table (or none between UCS-2 and UTF-8).
#include "converters.h"

#include <cstdio>

#include "char_forms.h"
#include "code_conversion.h"
#include "return_codes.h"
#include "trace.h"

namespace xk {
namespace {

constexpr uint8_t kHostNewline = 0x15, kHostLineFeed = 0x25;

bool byte_set(int32_t e) { return e == xxxENC_HOST || e == xxxENC_PC || e == xxxENC_ISO; }

// Runs the loop common to both converters: read, translate, write, until the input or the
// output is used up or a character is bad.
template <class Translate>
Converted run(CharReader& reader, CharWriter& writer, size_t n, Translate translate) {
  // One pass of the loop handles one character. On every way out, before marks the end of the last
  // character that was both read and written.
  Converted r;
  Char c;
  size_t before = 0;
  while (true) {
    before = reader.consumed();
    CharReader::Status s = reader.next(c);
    if (s == CharReader::Status::end) break;
    if (s == CharReader::Status::bad) {
      char text[96];
      // The position reported is where the reader stands after the failed read, while r.consumed
      // stays at the start of the bad character.
      snprintf(text, sizeof text, "Conversion failed due to DBCS error in input string at byte %zu in string",
               reader.consumed());
      xtr_data(xk::fn::xcsConvertString, text, uint16_t(std::char_traits<char>::length(text)));
      r.rc = xecX_E_DBCS_ERR;
      break;
    }
    // When the output has no room, before still holds the position ahead of this character, so it
    // is not counted as consumed and a caller can resume with it.
    if (!writer.put(translate(c))) {
      if (writer.warning()) xtr_text(writer.warning());
      r.rc = xecX_W_INVALID_LEN;
      break;
    }
    before = reader.consumed();
  }
  // finish runs after errors too, and before written() is read, so the count is taken from the
  // completed output.
  writer.finish();
  r.consumed = before;
  r.written = writer.written();
  // The reader can end with input left over that makes no whole character; that is reported as a
  // length warning unless an error is already set.
  if (r.rc == 0 && r.consumed < n) r.rc = xecX_W_INVALID_LEN;
  return r;
}

// A single-byte source into a single-byte target: every byte is one character out, so the
// translation folds into one 256-entry map and the loop is a look-up per byte.
Converted singleByteConvert(const Conversion& c, const uint8_t* in, size_t n, uint8_t* out,
                            size_t room) {
  TableView table = tableOf(c.single);
  // Without a table, or with kSamePages, the map is the identity apart from the newline change.
  const bool translate = c.single != kSamePages && table.data;
  uint8_t map[256];
  for (unsigned b = 0; b < 256; ++b) {
    // The newline is exchanged before the table look-up: with kModeHostNewline, map[0x15] holds
    // the table's entry for 0x25, not its entry for 0x15.
    uint8_t from = (c.mode & kModeHostNewline) && b == kHostNewline ? kHostLineFeed : uint8_t(b);
    map[b] = translate ? table.data[from] : from;
  }
  // One byte in gives one byte out, so the smaller length bounds both sides: n = 10 with room = 8
  // converts 8 bytes, reports 8 consumed and 8 written, and returns the length warning.
  const size_t count = n < room ? n : room;
  for (size_t i = 0; i < count; ++i) out[i] = map[in[i]];
  return Converted{count < n ? xecX_W_INVALID_LEN : 0, count, count};
}

// Between UTF-8 and UCS-2 the characters of the basic plane convert directly. These loops
// take the well-formed characters that fit, up to the first that does not; the character loop
// goes on from there and reports what stopped them.
struct Progress {
  size_t consumed = 0, written = 0;
};

// Each accepted character becomes two bytes, low byte first. E2 82 AC gives 0x2000 | 0x80 | 0x2C =
// 0x20AC, stored as AC 20.
Progress utf8ToUcs2(const uint8_t* in, size_t n, uint8_t* out, size_t room) {
  size_t i = 0, o = 0;
  while (i < n && o + 2 <= room) {
    uint8_t b = in[i];
    uint32_t v;
    size_t len;
    if (b < 0x80) {
      v = b, len = 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
      v = uint32_t(b & 0x1F) << 6 | (in[i + 1] & 0x3F), len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < n && (in[i + 1] & 0xC0) == 0x80 &&
               (in[i + 2] & 0xC0) == 0x80) {
      v = uint32_t(b & 0x0F) << 12 | uint32_t(in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F), len = 3;
    } else {
      // A four-byte sequence, a stray continuation byte or a character cut off by the end of the
      // input stops here with i still at its first byte.
      break;
    }
    out[o] = uint8_t(v);
    out[o + 1] = uint8_t(v >> 8);
    i += len, o += 2;
  }
  return {i, o};
}

// The input is read low byte first, and an odd last byte is left unconsumed. 0x00E9 falls in the
// two-byte range and becomes C3 A9.
Progress ucs2ToUtf8(const uint8_t* in, size_t n, uint8_t* out, size_t room) {
  size_t i = 0, o = 0;
  while (i + 2 <= n) {
    uint32_t v = uint32_t(in[i] | in[i + 1] << 8);
    if (v < 0x80) {
      // Room is checked for the whole character before its first byte is stored, so a break never
      // leaves part of a character in the output.
      if (o + 1 > room) break;
      out[o++] = uint8_t(v);
    } else if (v < 0x800) {
      if (o + 2 > room) break;
      out[o++] = uint8_t(0xC0 | v >> 6);
      out[o++] = uint8_t(0x80 | (v & 0x3F));
    } else {
      if (o + 3 > room) break;
      out[o++] = uint8_t(0xE0 | v >> 12);
      out[o++] = uint8_t(0x80 | (v >> 6 & 0x3F));
      out[o++] = uint8_t(0x80 | (v & 0x3F));
    }
    // Reached only once the character is fully written, which keeps i and o in step for the
    // caller.
    i += 2;
  }
  return {i, o};
}

// Any other pair of encodings returns zero progress, and familyConvert then sends the whole input
// through the character loop.
Progress unicodeDirect(int32_t from, int32_t to, const uint8_t* in, size_t n, uint8_t* out,
                       size_t room) {
  if (from == xxxENC_UTF8 && to == xxxENC_UCS2) return utf8ToUcs2(in, n, out, room);
  if (from == xxxENC_UCS2 && to == xxxENC_UTF8) return ucs2ToUtf8(in, n, out, room);
  return {};
}

}  // namespace

Converted tableConvert(xxxConversionState& st, const Conversion& c, const uint8_t* in, size_t n,
                       uint8_t* out, size_t room) {
  SharedHold hold(st.lock);
  // The one-map shortcut is valid only if no double-byte table is involved and both sides are
  // plain byte sets; otherwise characters must be told apart one by one.
  if (c.dbcs == 0 && byte_set(c.source.encoding) && byte_set(c.target.encoding))
    return singleByteConvert(c, in, n, out, room);
  TableView single = tableOf(c.single);
  TableView dbcs = tableOf(c.dbcs);
  const bool host_newline = c.mode & kModeHostNewline;
  const uint8_t substitute = substituteFor(c.target.encoding);
  CharReader reader(c.source, st.table, in, n, c.dbcs == 0, true);
  CharWriter writer(c.target, out, room);
  return run(reader, writer, n, [&](const Char& ch) -> Char {
    if (!ch.dbcs) {
      uint8_t b = uint8_t(ch.value);
      // Same order as in singleByteConvert: the newline is exchanged first, then translated.
      if (host_newline && b == kHostNewline) b = kHostLineFeed;
      return {c.single == kSamePages || !single.data ? b : single.data[b], false};
    }
    // A target without double-byte characters gets one substitute byte for each double-byte
    // character, so two input bytes shrink to one.
    if (c.dbcs == kMixedToSingle) return {substitute, false};
    if (c.dbcs == kSamePages) return ch;
    return {lookTwoToTwo(dbcs, uint16_t(ch.value)), true};
  });
}

Converted familyConvert(xxxConversionState& st, const Conversion& c, const uint8_t* in, size_t n,
                        uint8_t* out, size_t room) {
  SharedHold hold(st.lock);
  TableView table = tableOf(c.single);
  // True only if neither side is a byte set or EUC; only then can characters pass through without
  // a table.
  const bool no_table = !byte_set(c.source.encoding) && c.source.encoding != xxxENC_EUC &&
                        !byte_set(c.target.encoding) && c.target.encoding != xxxENC_EUC;
  if (!no_table && !table.data) return Converted{xecX_E_CONV_NOT_SUP, 0, 0};
  Progress direct;
  if (no_table) direct = unicodeDirect(c.source.encoding, c.target.encoding, in, n, out, room);
  // Also the exit for empty input when no table is needed, since both counts are then zero.
  if (direct.consumed == n) return Converted{0, n, direct.written};
  // The loop resumes exactly where the direct conversion stopped, in both buffers, so nothing is
  // converted twice.
  CharReader reader(c.source, st.table, in + direct.consumed, n - direct.consumed, false, false);
  CharWriter writer(c.target, out + direct.written, room - direct.written);
  const TableKind kind = c.kind;
  Converted rest = run(reader, writer, n - direct.consumed, [&](const Char& ch) -> Char {
    if (no_table) return {ch.value & 0xFFFF, false};
    switch (kind) {
      case TableKind::oneToTwo: return {lookOneToTwo(table, uint8_t(ch.value)), false};
      case TableKind::twoToOne: return {lookTwoToOne(table, uint16_t(ch.value)), false};
      case TableKind::twoToTwo: return {lookTwoToTwo(table, uint16_t(ch.value)), false};
      case TableKind::twoToFourNative: return {lookTwoToFour(table, uint16_t(ch.value), false), false};
      case TableKind::twoToFourUnicode: return {lookTwoToFour(table, uint16_t(ch.value), true), false};
      case TableKind::fourToTwo: return {lookFourToTwo(table, ch.value), false};
      case TableKind::single: break;
    }
    // Only TableKind::single leaves the switch this way; the mask keeps the index within 256
    // entries.
    return {table.data[ch.value & 0xFF], false};
  });
  // run counted from the resumed position, so the direct part is added back to give offsets into
  // the caller's buffers.
  rest.consumed += direct.consumed;
  rest.written += direct.written;
  return rest;
}

}  // namespace xk
