// Reading "ccsid.tbl": CCSID lines into a search tree, lead-byte ranges, EUC widths, defaults
// and CCSID mappings. Every field is read as a whole token with its range checked.
#include "ccsid_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace xk {
namespace {

// Builds a CcsidTable from text in two passes over the numbered lines that lines_of cuts. The
// first pass finds how large the lead-byte and EUC tables must be; the second fills them and sets
// the CCSID and mapping lines aside. Only then are CCSID lines checked against the finished tables
// and linked into an unbalanced binary tree held in a vector. A line that breaks a rule is
// recorded in bad, and reading goes on with the next one.
constexpr size_t kLinePiece = 1023;
constexpr size_t kNameMax = 63;

enum class Section { ccsid, lead, euc, tcp, mapping };

// The tokens are views into the line, so the text behind it must outlive them.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole token must be used up: "12a" fails although from_chars stops happily after 12, and a
// value too large for long fails too. In base 16 a prefix is dropped first, so "0x81" and "81"
// both give 129.
bool number(std::string_view t, long& v, int base = 10) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, base);
  return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// The lines of the text as the table reader sees them: pieces of at most 1023 characters,
// leading white space removed, empty lines left out; each with its line number.
std::vector<std::pair<uint32_t, std::string_view>> lines_of(const std::string& text) {
  std::vector<std::pair<uint32_t, std::string_view>> out;
  std::string_view all(text);
  uint32_t number = 0;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t lf = all.find('\n', pos);
    size_t end = lf == std::string_view::npos ? all.size() : lf;
    // The test start == pos lets an empty line through once, so that it still takes a number. A
    // line of 1500 characters gives pieces of 1023 and 477, each with its own number.
    for (size_t start = pos; start < end || start == pos; start += kLinePiece) {
      std::string_view piece = all.substr(start, std::min(kLinePiece, end - start));
      ++number;
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (!piece.empty()) out.emplace_back(number, piece);
      if (end - start <= kLinePiece) break;
    }
    pos = end + 1;
  }
  return out;
}

bool starts(std::string_view s, const char* p) { return s.substr(0, strlen(p)) == p; }

// A section header, or false when the line is none.
bool section_of(std::string_view line, Section& s) {
  // On false, s keeps its value, which is how a section stays in force until the next header.
  if (starts(line, "##EUC")) s = Section::euc;
  else if (starts(line, "##TCP")) s = Section::tcp;
  else if (starts(line, "##MSC")) s = Section::mapping;
  else if (starts(line, "##P")) s = Section::lead;
  else return false;
  return true;
}

// Needs the lead and EUC tables already filled, since the last two checks look the index up in
// them.
bool ccsid_line_ok(const CcsidNode& n, const CcsidTable& t) {
  for (int32_t v : {n.ccsid, n.base, n.dbcs, n.sbcs})
    if (v < 0 || v >= 65535) return false;
  if (n.cls < 1 || n.cls > 3 || n.encoding < 1 || n.encoding > 6) return false;
  bool host_or_pc = n.encoding == 1 || n.encoding == 2;
  // Class 1 is single-byte only, class 2 double-byte only and class 3 has both; the code pages
  // given must agree with that.
  if (n.cls == 1 && (n.dbcs != 0 || n.sbcs == 0)) return false;
  if (n.cls == 2 && host_or_pc && (n.dbcs == 0 || n.sbcs != 0)) return false;
  if (n.cls == 3 && (host_or_pc || n.encoding == 3) && (n.dbcs == 0 || n.sbcs == 0)) return false;
  if (n.cls == 3 && n.encoding == 2 && (n.index < 1 || n.index > 20)) return false;
  if (n.cls == 3 && n.encoding == 3 && (n.index < 1 || n.index > 10)) return false;
  // The index must name an entry that exists, or the converters would read past the tables.
  if ((n.encoding == 2 || n.encoding == 3) && n.cls != 1 && !t.lead(n.index)) return false;
  if (n.encoding == 6 && !t.euc(n.index)) return false;
  return true;
}

// Links are positions in the vector, not pointers, so they survive its growth. With 850, 437 and
// 1208 inserted in that order, 850 is the root with left = 1 and right = 2.
void insert(CcsidTable& t, const CcsidNode& n) {
  if (t.nodes.empty()) {
    t.nodes.push_back(n);
    return;
  }
  int32_t at = 0;
  while (true) {
    CcsidNode& here = t.nodes[size_t(at)];
    if (n.ccsid == here.ccsid) {  // a later line replaces the fields, the links stay
      int32_t l = here.left, r = here.right;
      here = n;
      here.left = l;
      here.right = r;
      return;
    }
    int32_t& link = n.ccsid < here.ccsid ? here.left : here.right;
    if (link < 0) {
      // The link is set before push_back because it refers into the vector, and a reallocation
      // would leave that reference dangling.
      link = int32_t(t.nodes.size());
      t.nodes.push_back(n);
      return;
    }
    at = link;
  }
}

bool read_ccsid(const std::vector<std::string_view>& f, CcsidNode& n, std::string& name) {
  if (f.size() < 8) return false;
  long v[7];
  for (int i = 0; i < 7; ++i)
    if (!number(f[size_t(i)], v[i]) || v[i] < -2147483647L || v[i] > 2147483647L) return false;
  // The columns of the line are not in the order of the struct: dbcs stands before sbcs and cls
  // before encoding, hence the crossed subscripts.
  n = CcsidNode{int32_t(v[0]), int32_t(v[1]), int32_t(v[3]), int32_t(v[2]),
                int32_t(v[5]), int32_t(v[4]), int32_t(v[6])};
  name = std::string(f[7].substr(0, kNameMax));
  return true;
}

// Index, count, then count pairs of hexadecimal bounds. "3 2 81 9F E0 FC" gives entry 3 the ranges
// 0x81 to 0x9F and 0xE0 to 0xFC. After a failure r may be half filled, so the caller must drop it.
bool read_lead(const std::vector<std::string_view>& f, long& index, LeadRanges& r) {
  long count;
  if (f.size() < 2 || !number(f[0], index) || !number(f[1], count)) return false;
  // The limit of 3 on count is the size of the arrays in LeadRanges and must change with it.
  if (index < 0 || index > kMaxPIndex || count < 1 || count > 3) return false;
  if (f.size() < size_t(2 + 2 * count)) return false;
  r.count = uint32_t(count);
  for (long i = 0; i < count; ++i) {
    long lo, hi;
    if (!number(f[size_t(2 + 2 * i)], lo, 16) || !number(f[size_t(3 + 2 * i)], hi, 16)) return false;
    if (lo < 0 || lo > hi || hi > 0xFF) return false;
    r.low[i] = uint8_t(lo);
    r.high[i] = uint8_t(hi);
  }
  return true;
}

// Index, count, then one decimal width for each code set from 0 up: "1 3 1 2 2" gives entry 1 the
// widths 1, 2 and 2.
bool read_euc(const std::vector<std::string_view>& f, long& index, EucWidths& w) {
  long count;
  if (f.size() < 2 || !number(f[0], index) || !number(f[1], count)) return false;
  if (index < 1 || index > kMaxEIndex || count < 1 || count > 4) return false;
  if (f.size() < size_t(2 + count)) return false;
  w.count = uint32_t(count);
  for (long i = 0; i < count; ++i) {
    long width;
    if (!number(f[size_t(2 + i)], width) || width < 1 || width > 3) return false;
    w.width[i] = uint8_t(width);
  }
  return true;
}

}  // namespace

const CcsidNode* CcsidTable::find(int32_t ccsid) const {
  int32_t at = nodes.empty() ? -1 : 0;
  while (at >= 0) {
    const CcsidNode& n = nodes[size_t(at)];
    if (n.ccsid == ccsid) return &n;
    at = ccsid < n.ccsid ? n.left : n.right;
  }
  return nullptr;
}

const EucWidths* CcsidTable::euc(int32_t index) const {
  // A count of 0 marks an entry that no line filled; it is treated as absent.
  if (index < 1 || size_t(index) > e.size() || e[size_t(index - 1)].count == 0) return nullptr;
  return &e[size_t(index - 1)];
}

const LeadRanges* CcsidTable::lead(int32_t index) const {
  // Unlike euc, this also returns entries that no line filled, so users must check count
  // themselves, as CharReader::lead_bytes does.
  if (index < 0 || size_t(index) >= p.size()) return nullptr;
  return &p[size_t(index)];
}

CcsidTable readCcsidTable(const std::string& text, const std::string& codeset) {
  CcsidTable t;
  auto all = lines_of(text);

  // First pass: how big the tables must be.
  size_t ccsid_lines = 0;
  // The second pass stores by index without a bounds check. That holds because it accepts only
  // indexes that were counted here, so both passes must tell sections and ranges apart in the same
  // way.
  long high_p = 1, high_e = 1;
  Section s = Section::ccsid;
  for (auto& [number_, line] : all) {
    if (section_of(line, s) || line[0] == '#' || starts(line, "default")) continue;
    auto f = tokens(line);
    long index;
    if (s == Section::ccsid) ++ccsid_lines;
    else if (s == Section::lead && !f.empty() && number(f[0], index) && index >= 1 && index <= kMaxPIndex)
      high_p = std::max(high_p, index);
    else if (s == Section::euc && !f.empty() && number(f[0], index) && index >= 1 && index <= kMaxEIndex)
      high_e = std::max(high_e, index);
  }
  t.nodes.reserve(ccsid_lines);
  t.p.resize(size_t(high_p) + 1);
  t.e.resize(size_t(high_e));
  t.p[0].count = 1;  // double-byte PC sets: every byte begins a two-byte character
  t.p[0].low[0] = 0x00;
  t.p[0].high[0] = 0xFF;

  // The ranges and widths first, so that a CCSID line's index can be checked against them
  // wherever in the file it stands.
  s = Section::ccsid;
  std::vector<std::pair<uint32_t, std::string_view>> ccsids;
  // Applied in file order, each to the result of the one before: with 5 to 6 and then 6 to 7, a
  // named CCSID 5 ends as 7; in the reverse order it ends as 6.
  std::vector<std::pair<long, long>> mappings;
  for (auto& [number_, line] : all) {
    // Headers begin with '#' themselves, so section_of must run before the comment test.
    if (section_of(line, s) || line[0] == '#') continue;
    auto f = tokens(line);
    if (starts(line, "default")) {
      long v[5];
      bool ok = f.size() >= 6;
      // Five numbers follow the word: the second is the CCSID and the fourth chooses which default
      // it sets. "default 0 850 0 2 0" sets defaultAscii to 850, and a later line overrides it.
      for (int i = 0; ok && i < 5; ++i) ok = number(f[size_t(i + 1)], v[i]);
      if (!ok) t.bad.push_back({number_, std::string(line)});
      else if (v[3] == 1) t.defaultEbcdic = uint32_t(v[1]);
      else if (v[3] == 2) t.defaultAscii = uint32_t(v[1]);
      else t.notes.push_back("In ccsid.tbl, default line '" + std::string(line) + "', has an invalid encode.");
      continue;
    }
    long index;
    switch (s) {
      case Section::ccsid: ccsids.emplace_back(number_, line); break;
      case Section::lead: {
        LeadRanges r;
        if (read_lead(f, index, r) && index >= 1) t.p[size_t(index)] = r;
        else t.bad.push_back({number_, std::string(line)});
        break;
      }
      case Section::euc: {
        EucWidths w;
        if (read_euc(f, index, w)) t.e[size_t(index - 1)] = w;
        else t.bad.push_back({number_, std::string(line)});
        break;
      }
      case Section::tcp: break;
      case Section::mapping: {
        long a, b;
        if (f.size() >= 2 && number(f[0], a) && number(f[1], b) && a >= 1 && a <= 65534 && b >= 1 &&
            b <= 65534)
          mappings.emplace_back(a, b);
        else
          t.bad.push_back({number_, std::string(line)});
        break;
      }
    }
  }
  for (auto& [number_, line] : ccsids) {
    CcsidNode n;
    std::string name;
    if (!read_ccsid(tokens(line), n, name) || !ccsid_line_ok(n, t)) {
      t.bad.push_back({number_, std::string(line)});
      continue;
    }
    insert(t, n);
    // Only lines that passed the checks can supply the name, and the first match stays.
    if (t.namedCcsid < 0 && name == codeset) t.namedCcsid = n.ccsid;
  }
  // Mappings apply to the CCSID found by name once the whole table has been read.
  for (auto& [a, b] : mappings)
    if (t.namedCcsid == a) t.namedCcsid = int32_t(b);
  // CCSID lines are judged after all others, so their failures were appended out of file order.
  std::sort(t.bad.begin(), t.bad.end(), [](const BadLine& x, const BadLine& y) { return x.number < y.number; });
  return t;
}

}  // namespace xk
