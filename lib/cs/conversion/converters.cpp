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
  Converted r;
  Char c;
  size_t before = 0;
  while (true) {
    before = reader.consumed();
    CharReader::Status s = reader.next(c);
    if (s == CharReader::Status::end) break;
    if (s == CharReader::Status::bad) {
      char text[96];
      snprintf(text, sizeof text, "Conversion failed due to DBCS error in input string at byte %zu in string",
               reader.consumed());
      xtr_data(xk::fn::xcsConvertString, text, uint16_t(std::char_traits<char>::length(text)));
      r.rc = xecX_E_DBCS_ERR;
      break;
    }
    if (!writer.put(translate(c))) {
      if (writer.warning()) xtr_text(writer.warning());
      r.rc = xecX_W_INVALID_LEN;
      break;
    }
    before = reader.consumed();
  }
  writer.finish();
  r.consumed = before;
  r.written = writer.written();
  if (r.rc == 0 && r.consumed < n) r.rc = xecX_W_INVALID_LEN;
  return r;
}

}  // namespace

Converted tableConvert(xxxConversionState& st, const Conversion& c, const uint8_t* in, size_t n,
                       uint8_t* out, size_t room) {
  SharedHold hold(st.lock);
  TableView single = tableOf(c.single);
  TableView dbcs = tableOf(c.dbcs);
  const bool host_newline = c.mode & kModeHostNewline;
  const uint8_t substitute = substituteFor(c.target.encoding);
  CharReader reader(c.source, st.table, in, n, c.dbcs == 0, true);
  CharWriter writer(c.target, out, room);
  return run(reader, writer, n, [&](const Char& ch) -> Char {
    if (!ch.dbcs) {
      uint8_t b = uint8_t(ch.value);
      if (host_newline && b == kHostNewline) b = kHostLineFeed;
      return {c.single == kSamePages || !single.data ? b : single.data[b], false};
    }
    if (c.dbcs == kMixedToSingle) return {substitute, false};
    if (c.dbcs == kSamePages) return ch;
    return {lookTwoToTwo(dbcs, uint16_t(ch.value)), true};
  });
}

Converted familyConvert(xxxConversionState& st, const Conversion& c, const uint8_t* in, size_t n,
                        uint8_t* out, size_t room) {
  SharedHold hold(st.lock);
  TableView table = tableOf(c.single);
  CharReader reader(c.source, st.table, in, n, false, false);
  CharWriter writer(c.target, out, room);
  const bool no_table = !byte_set(c.source.encoding) && c.source.encoding != xxxENC_EUC &&
                        !byte_set(c.target.encoding) && c.target.encoding != xxxENC_EUC;
  if (!no_table && !table.data) return Converted{xecX_E_CONV_NOT_SUP, 0, 0};
  const TableKind kind = c.kind;
  return run(reader, writer, n, [&](const Char& ch) -> Char {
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
    return {table.data[ch.value & 0xFF], false};
  });
}

}  // namespace xk
