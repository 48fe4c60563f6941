// Writes the CCSID table "ccsid.tbl" and the conversion table files that the system reads,
// from the C library's own character-set converters; with a third directory, also the web
// gateway's own CCSID table "WZNCCSID.TBL" and its single- and double-byte tables.
//   usage: generate_conversion_tables CCSID_TABLE_DIR CONVERSION_TABLE_DIR [GATEWAY_TABLE_DIR]
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kUnicodePage = 1200;
constexpr uint16_t kUnicodeSubstitute = 0xFFFD;
constexpr uint8_t kShiftOut = 0x0E, kShiftIn = 0x0F;
// The single-byte parts of the mixed sets 939 and 943, read through the mixed sets' converters.
constexpr uint16_t kHostMixedSingle = 1027, kPcMixedSingle = 1041;
// The C library has no CP alias for the PC mixed set 943; this is its converter there.
constexpr const char* kPcMixedConverter = "IBM943";

enum Encoding { host = 1, pc = 2, iso = 3 };

// One code page as the converters see it: its characters (normalised: a single byte c is c, a
// double-byte character its two bytes) and their Unicode values.
struct CodePage {
  uint16_t page;
  Encoding encoding;
  bool dbcs;  // the double-byte part of a mixed set
  const char* iconvName;
  std::map<uint16_t, uint16_t> toUnicode;
  std::map<uint16_t, uint16_t> fromUnicode;
  uint16_t substitute() const {
    if (dbcs) return encoding == host ? 0xFEFE : 0xFCFC;
    return encoding == host ? 0x3F : encoding == iso ? 0x1A : 0x7F;
  }
};

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == iconv_t(-1)) {
      fprintf(stderr, "no converter from %s to %s\n", from, to);
      std::exit(1);
    }
  }
  ~Converter() { iconv_close(cd_); }
  std::optional<std::string> operator()(const std::string& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string src = in;
    char out[16];
    char* ip = src.data();
    char* op = out;
    size_t il = src.size(), ol = sizeof out;
    if (iconv(cd_, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == size_t(-1)) return std::nullopt;
    return std::string(out, size_t(op - out));
  }

 private:
  iconv_t cd_;
};

uint16_t be16(const std::string& s) { return uint16_t(uint8_t(s[0]) << 8 | uint8_t(s[1])); }

bool pc_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The characters of a code page: single bytes, or the double-byte characters of a mixed set.
std::vector<std::string> characters(const CodePage& cp) {
  std::vector<std::string> out;
  if (!cp.dbcs) {
    for (int b = 0; b < 256; ++b) {
      if (cp.page == kHostMixedSingle && (b == kShiftOut || b == kShiftIn)) continue;
      if (cp.page == kPcMixedSingle && pc_lead(uint8_t(b))) continue;
      out.push_back(std::string(1, char(b)));
    }
    return out;
  }
  for (int b1 = 0x40; b1 < 256; ++b1) {
    if (cp.encoding == pc && !pc_lead(uint8_t(b1))) continue;
    for (int b2 = 0x40; b2 < 256; ++b2) out.push_back(std::string{char(b1), char(b2)});
  }
  return out;
}

uint16_t normalised(const std::string& c) {
  return c.size() == 1 ? uint8_t(c[0]) : uint16_t(uint8_t(c[0]) << 8 | uint8_t(c[1]));
}

void fill(CodePage& cp) {
  Converter decode("UCS-2BE", cp.iconvName);
  for (const std::string& c : characters(cp)) {
    std::string framed = cp.dbcs && cp.encoding == host ? std::string{char(kShiftOut)} + c + char(kShiftIn) : c;
    auto u = decode(framed);
    if (u && u->size() == 2) cp.toUnicode[normalised(c)] = be16(*u);
  }
  Converter encode(cp.iconvName, "UCS-2BE");
  for (uint32_t u = 0; u < 0x10000; ++u) {
    if (u >= 0xD800 && u < 0xE000) continue;
    auto b = encode(std::string{char(u >> 8), char(u)});
    if (!b) continue;
    std::string s = *b;
    if (cp.encoding == host && s.size() == 4 && uint8_t(s[0]) == kShiftOut && uint8_t(s[3]) == kShiftIn) s = s.substr(1, 2);
    bool is_double = s.size() == 2;
    if (s.size() > 2 || is_double != cp.dbcs) continue;
    if (!cp.toUnicode.count(normalised(s))) continue;
    cp.fromUnicode.emplace(uint16_t(u), normalised(s));
  }
}

void write(const std::string& dir, uint16_t from, uint16_t to, const std::vector<uint8_t>& t,
           const char* extension = "tbl") {
  if (dir.empty()) return;
  char name[32];
  snprintf(name, sizeof name, "/%04X%04X.%s", from, to, extension);
  std::ofstream f(dir + name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size()));
  if (!f) {
    fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
    std::exit(1);
  }
}

// A paged table of 16-bit sources: T[b1] is the page of the high byte; entry b2 of a page
// holds `width` bytes (most significant first) at page * 256 * width + b2 * width. Page 0
// holds the index; page 1 stands for every high byte without a mapping.
std::vector<uint8_t> paged(const std::map<uint16_t, uint16_t>& m, size_t width, uint16_t substitute) {
  const size_t stride = 256 * width;
  std::map<int, size_t> pages;
  for (auto& [src, dst] : m) pages.emplace(src >> 8, 0);
  size_t next = 2;
  for (auto& [hi, page] : pages) page = next++;
  if (next > 256) {
    fprintf(stderr, "too many pages\n");
    std::exit(1);
  }
  std::vector<uint8_t> t(stride * next);
  auto put = [&t, width](size_t at, uint16_t v) {
    if (width == 2) t[at++] = uint8_t(v >> 8);
    t[at] = uint8_t(v);
  };
  for (size_t page = 1; page < next; ++page)
    for (size_t lo = 0; lo < 256; ++lo) put(page * stride + lo * width, substitute);
  for (int hi = 0; hi < 256; ++hi) t[size_t(hi)] = uint8_t(pages.count(hi) ? pages[hi] : 1);
  for (auto& [src, dst] : m) put(pages[src >> 8] * stride + size_t(src & 0xFF) * width, dst);
  return t;
}

std::vector<uint8_t> two_to_two(const std::map<uint16_t, uint16_t>& m, uint16_t substitute) {
  return paged(m, 2, substitute);
}

// Source characters of `from` through Unicode to `to`; unmapped ones become to's substitute.
std::map<uint16_t, uint16_t> through_unicode(const CodePage& from, const CodePage& to) {
  std::map<uint16_t, uint16_t> m;
  for (auto& [c, u] : from.toUnicode) {
    auto it = to.fromUnicode.find(u);
    m[c] = it == to.fromUnicode.end() ? to.substitute() : it->second;
  }
  return m;
}

// A mixed set's characters: the single-byte and double-byte parts together.
std::map<uint16_t, uint16_t> merged(const CodePage& a, const CodePage& b, bool toUnicode) {
  std::map<uint16_t, uint16_t> m = toUnicode ? a.toUnicode : a.fromUnicode;
  for (auto& [k, v] : toUnicode ? b.toUnicode : b.fromUnicode) m.emplace(k, v);
  return m;
}

const char* const kCcsidTable = R"(# Coded character sets known to this installation (generated at build time).
# ccsid  base  dbcs  sbcs  class  encoding  index  code-set name
37    37    0     37    1  1  0  CP037
273   273   0     273   1  1  0  CP273
500   500   0     500   1  1  0  CP500
1047  1047  0     1047  1  1  0  CP1047
1027  1027  0     1027  1  1  0  CP1027
437   437   0     437   1  2  0  CP437
850   850   0     850   1  2  0  CP850
1252  1252  0     1252  1  2  0  CP1252
1041  1041  0     1041  1  2  0  CP1041
819   819   0     819   1  3  0  ISO8859-1
1200  1200  1200  0     2  4  0  UCS-2
1208  1200  1200  0     3  5  0  UTF-8
300   300   300   0     2  1  0  CP300
941   941   941   0     2  2  0  CP941
939   939   300   1027  3  1  0  CP939
943   943   941   1041  3  2  1  VYR-943
default 0 500 0 1 0
default 0 850 0 2 0
##P
# lead bytes of the mixed PC set 943
1 2 81 9F E0 FC
)";

// The gateway's table: CCSID, double-byte part, single-byte part, class (1 single, 2 double,
// 3 mixed), encoding (1 host, 2 PC, 3 ISO), lead-byte scheme of PC mixed data.
const char* const kGatewayCcsidTable = R"(# Coded character sets of the web gateway (generated at build time).
# ccsid  dbcs  sbcs  class  encoding  scheme
37    0    37    1  1  0
273   0    273   1  1  0
500   0    500   1  1  0
1047  0    1047  1  1  0
1027  0    1027  1  1  0
437   0    437   1  2  0
850   0    850   1  2  0
1252  0    1252  1  2  0
1041  0    1041  1  2  0
819   0    819   1  3  0
300   300  0     2  1  0
941   941  0     2  2  1
939   300  1027  3  1  0
943   941  1041  3  2  1
)";

// The gateway names its tables by the two code pages in upper-case hexadecimal, extension "TBL".
void write_gateway(const std::string& dir, uint16_t from, uint16_t to, const std::vector<uint8_t>& t) {
  write(dir, from, to, t, "TBL");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s CCSID_TABLE_DIR CONVERSION_TABLE_DIR [GATEWAY_TABLE_DIR]\n", argv[0]);
    return 2;
  }
  const std::string ccsid_dir = argv[1], table_dir = argv[2];
  const std::string gateway_dir = argc == 4 ? argv[3] : "";
  std::vector<CodePage> singles = {
      {37, host, false, "CP037", {}, {}},     {273, host, false, "CP273", {}, {}},
      {500, host, false, "CP500", {}, {}},    {1047, host, false, "CP1047", {}, {}},
      {kHostMixedSingle, host, false, "CP939", {}, {}},
      {437, pc, false, "CP437", {}, {}},      {850, pc, false, "CP850", {}, {}},
      {1252, pc, false, "CP1252", {}, {}},    {kPcMixedSingle, pc, false, kPcMixedConverter, {}, {}},
      {819, iso, false, "ISO8859-1", {}, {}},
  };
  CodePage host_dbcs{300, host, true, "CP939", {}, {}};
  CodePage pc_dbcs{941, pc, true, kPcMixedConverter, {}, {}};
  for (CodePage& cp : singles) fill(cp);
  fill(host_dbcs);
  fill(pc_dbcs);

  for (const CodePage& a : singles) {
    for (const CodePage& b : singles) {
      if (a.page == b.page) continue;
      std::vector<uint8_t> t(256, uint8_t(b.substitute()));
      for (auto& [c, to] : through_unicode(a, b)) t[c] = uint8_t(to);
      write(table_dir, a.page, b.page, t);
      write_gateway(gateway_dir, a.page, b.page, t);
    }
    std::vector<uint8_t> to_unicode(512);
    for (int c = 0; c < 256; ++c) {
      auto it = a.toUnicode.find(uint16_t(c));
      uint16_t u = it == a.toUnicode.end() ? kUnicodeSubstitute : it->second;
      to_unicode[size_t(c) * 2] = uint8_t(u >> 8);
      to_unicode[size_t(c) * 2 + 1] = uint8_t(u);
    }
    write(table_dir, a.page, kUnicodePage, to_unicode);
    write(table_dir, kUnicodePage, a.page, paged(a.fromUnicode, 1, a.substitute()));
  }
  for (auto [a, b] : {std::pair{&host_dbcs, &pc_dbcs}, std::pair{&pc_dbcs, &host_dbcs}}) {
    const std::vector<uint8_t> pairs = two_to_two(through_unicode(*a, *b), b->substitute());
    write(table_dir, a->page, b->page, pairs);
    write_gateway(gateway_dir, a->page, b->page, pairs);
    write(table_dir, a->page, kUnicodePage, two_to_two(a->toUnicode, kUnicodeSubstitute));
    write(table_dir, kUnicodePage, a->page, two_to_two(a->fromUnicode, a->substitute()));
  }
  struct Mixed {
    uint16_t page;
    const CodePage& single;
    const CodePage& dbcs;
  } mixed[] = {{939, singles[4], host_dbcs}, {943, singles[8], pc_dbcs}};
  for (const Mixed& m : mixed) {
    write(table_dir, m.page, kUnicodePage, two_to_two(merged(m.single, m.dbcs, true), kUnicodeSubstitute));
    write(table_dir, kUnicodePage, m.page, two_to_two(merged(m.single, m.dbcs, false), m.single.substitute()));
  }
  std::ofstream(ccsid_dir + "/ccsid.tbl", std::ios::trunc) << kCcsidTable;
  if (!gateway_dir.empty()) std::ofstream(gateway_dir + "/WZNCCSID.TBL", std::ios::trunc) << kGatewayCcsidTable;
  return 0;
}
