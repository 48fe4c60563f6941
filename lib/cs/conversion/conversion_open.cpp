// Choosing a conversion: nothing, translation tables between host, PC and ISO sets, or one
// table through the normalised form, or the defaults when no table exists.
#include "conversion_open.h"

#include <cstdio>

#include "code_conversion.h"
#include "return_codes.h"
#include "trace.h"

namespace xk {
namespace {

// Works out how text of one CCSID becomes text of another and records the answer in a Conversion.
// openConversion first tries the pair itself through open_pair and open_tables, then the default
// CCSIDs if the caller allowed them, and last a plain copy when the two numbers agree in their low
// 12 bits. A non-zero mode means one table per part, in single and dbcs; a zero mode means one
// table looked up by kind, or none between UCS-2 and UTF-8.
bool byte_set(int32_t e) { return e == xxxENC_HOST || e == xxxENC_PC || e == xxxENC_ISO; }
bool unicode(int32_t e) { return e == xxxENC_UCS2 || e == xxxENC_UTF8; }
bool ascii_side(int32_t e) { return e == xxxENC_PC || e == xxxENC_ISO || e == xxxENC_UTF8 || e == xxxENC_EUC; }

void trace_data(const char* text) {
  xtr_data(xk::fn::xcsConvertString, text, uint16_t(std::char_traits<char>::length(text)));
}

// Handle of the table between two code pages of one part (single or double bytes).
xecReturnCode part_table(xxxConversionState& s, int32_t from, int32_t to, int32_t enc, TableKind kind,
                         uint32_t& handle) {
  if (from == to && from != 0) {
    handle = kSamePages;
    return 0;
  }
  if (from == 0) {
    handle = 0;
    return 0;
  }
  return getTable(s, uint32_t(from), uint32_t(to), enc, kind, handle);
}

// How the one table of a conversion through the normalised form is looked up; false when the
// pair of encodings has no such conversion.
bool family_kind(const CcsidNode& s, const CcsidNode& t, TableKind& kind) {
  // Mixed and double-byte sets both take two-byte look-ups. Two EUC sets match no branch, so that
  // pair is refused.
  if (byte_set(s.encoding) && unicode(t.encoding)) kind = s.cls == xxxCLASS_SBCS ? TableKind::oneToTwo : TableKind::twoToTwo;
  else if (unicode(s.encoding) && byte_set(t.encoding)) kind = t.cls == xxxCLASS_SBCS ? TableKind::twoToOne : TableKind::twoToTwo;
  else if ((byte_set(s.encoding) || unicode(s.encoding)) && t.encoding == xxxENC_EUC)
    kind = unicode(s.encoding) ? TableKind::twoToFourUnicode : TableKind::twoToFourNative;
  else if (s.encoding == xxxENC_EUC && (byte_set(t.encoding) || unicode(t.encoding))) kind = TableKind::fourToTwo;
  else return false;
  return true;
}

xecReturnCode open_tables(xxxConversionState& st, Conversion& c) {
  CcsidNode& s = c.source;
  CcsidNode& t = c.target;
  if (s.sbcs == t.sbcs && s.dbcs == t.dbcs && s.encoding == t.encoding) {
    c.identical = true;
    return 0;
  }
  bool host_or_pc = (s.encoding == 1 || s.encoding == 2) && (t.encoding == 1 || t.encoding == 2);
  // A single-byte source yields no double-byte characters, so the target's double-byte page is
  // cleared in c; if the single-byte pages then agree, no table is needed.
  if (host_or_pc && s.cls == xxxCLASS_SBCS && t.cls == xxxCLASS_MIXED) {
    t.dbcs = 0;
    if (s.sbcs == t.sbcs) {
      c.identical = true;
      return 0;
    }
  }

  uint32_t target_part = t.encoding == 1 ? 16 : t.encoding == 2 ? 32 : t.encoding == 3 ? 64 : 0;
  uint32_t source_part = s.encoding == 1 ? 1 : s.encoding == 2 ? 2 : s.encoding == 3 ? 4 : 0;
  // The target and source bits do not overlap: host to PC gives 32 + 1 = 33, or 41 once
  // kModeHostNewline is added. If either side is another encoding the mode stays 0.
  c.mode = target_part && source_part ? target_part + source_part : 0;
  if (c.mode && s.encoding == xxxENC_HOST && t.encoding != xxxENC_HOST &&
      !(st.ebcdicNewline == "TABLE" || (st.ebcdicNewline == "ISO" && t.encoding == xxxENC_ISO)))
    c.mode += kModeHostNewline;

  if (c.mode) {
    xecReturnCode rc = part_table(st, s.sbcs, t.sbcs, s.encoding, TableKind::single, c.single);
    if (rc != 0 || s.dbcs == 0) return rc;
    if (t.dbcs == 0) {
      c.dbcs = kMixedToSingle;  // each double-byte character becomes one substitute
      return 0;
    }
    return part_table(st, s.dbcs, t.dbcs, s.encoding, TableKind::twoToTwo, c.dbcs);
  }
  if (unicode(s.encoding) && unicode(t.encoding)) return 0;
  if (!family_kind(s, t, c.kind)) return xecX_E_CONV_NOT_SUP;
  return getTable(st, uint32_t(s.base), uint32_t(t.base), s.encoding, c.kind, c.single);
}

xecReturnCode open_pair(xxxConversionState& st, uint32_t from, uint32_t to, Conversion& c) {
  c = Conversion{};
  // Comes before the look-ups, so equal numbers mean a copy even for a CCSID the table does not
  // hold.
  if (from == to) {
    c.identical = true;
    return 0;
  }
  const CcsidNode* s = st.table.find(int32_t(from));
  if (!s) return xecX_E_FROM_CCSID;
  const CcsidNode* t = st.table.find(int32_t(to));
  if (!t) return xecX_E_TO_CCSID;
  // These are copies, so open_tables can clear a part without changing the shared CCSID table.
  c.source = *s;
  c.target = *t;
  return open_tables(st, c);
}

xecReturnCode open_defaults(xxxConversionState& st, Conversion& c) {
  int32_t se = c.source.encoding, te = c.target.encoding;
  if ((se == 1 && te == 1) || (se == 4 && te == 4) || (ascii_side(se) && ascii_side(te))) {
    c.identical = true;
    return 0;
  }
  auto side = [&st](int32_t e) { return e == xxxENC_HOST ? st.table.defaultEbcdic : ascii_side(e) ? st.table.defaultAscii : 0u; };
  uint32_t from = side(se), to = side(te);
  // Formatted before open_pair runs, because that call resets c and the CCSIDs first asked for
  // would be lost.
  char text[80];
  snprintf(text, sizeof text, "No default for conversion from ccsid %d to %d.", int(c.source.ccsid),
           int(c.target.ccsid));
  if (!from || !to) {
    trace_data(text);
    return xecX_E_DEFAULT_CONV_NOT_SUP;
  }
  if (open_pair(st, from, to, c) != 0) {
    trace_data(text);
    return xecX_E_DEFAULT_CONV_NOT_SUP;
  }
  return 0;
}

}  // namespace

xecReturnCode openConversion(xxxConversionState& st, uint32_t from, uint32_t to, uint32_t options,
                             Conversion& c) {
  xecReturnCode rc = open_pair(st, from, to, c);
  // The defaults stand in only for an unsupported conversion, not for an unknown CCSID, and both
  // of them must be set.
  if (rc == xecX_E_CONV_NOT_SUP && (options & xcsCONVERT_USE_DEFAULTS) && st.table.defaultAscii &&
      st.table.defaultEbcdic)
    rc = open_defaults(st, c);
  if (rc == 0 || rc == xecX_E_FROM_CCSID || rc == xecX_E_TO_CCSID) return rc;
  // Tried last, so a table that exists wins. For example 850 and 4946 (4096 + 850) share their low
  // 12 bits and are copied unchanged.
  if ((from & 0xFFF) == (to & 0xFFF)) {
    c.identical = true;
    return 0;
  }
  char text[160];
  snprintf(text, sizeof text, "No  conversion from ccsid %d to %d, (codepages %d,:%d and %d,:%d)",
           int(from), int(to), int(c.source.sbcs), int(c.source.dbcs), int(c.target.sbcs),
           int(c.target.dbcs));
  trace_data(text);
  return rc;
}

}  // namespace xk
