/*
 * Reads the checked-in data files into the families and components that the generator turns into
 * source text. LineReader supplies the meaningful lines and remembers the position, and the
 * parsing helpers report bad input through its fail, which throws DataError with path and line
 * number. Rules about a single line are checked as it is read; rules that span the file, such as
 * unique assigned codes and the number of components, are checked once all lines are in. The first
 * error ends the reading.
 */
#include "table_data.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace xkgen {
namespace {

// The component list must have exactly this many entries; read_components refuses a shorter or
// longer file.
constexpr unsigned kComponents = 40;

// The lines of a data file with comments and blank lines left out, with their numbers.
class LineReader {
 public:
  // With mustExist false a missing file is not an error here, and the caller asks is_open before
  // reading.
  explicit LineReader(const std::string& path, bool mustExist = true) : path_(path), in_(path) {
    if (!in_ && mustExist) throw DataError(path + ": cannot be read");
  }
  bool is_open() const { return in_.is_open(); }
  bool next(std::string& line) {
    while (std::getline(in_, line)) {
      // Counts skipped lines too, so messages give the line as an editor shows it.
      ++number_;
      // Drops the carriage return of files saved with CRLF line ends, which would otherwise become
      // part of the last word or name.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') return true;
    }
    return false;
  }
  // Names the line read last, so it must be called before moving on to the next. Callers rely on
  // it not returning and go straight on to use the value they checked.
  [[noreturn]] void fail(const std::string& what) const {
    throw DataError(path_ + ":" + std::to_string(number_) + ": " + what);
  }

 private:
  std::string path_;
  std::ifstream in_;
  unsigned number_ = 0;
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool is_identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    bool ok = c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// At most nine digits are taken, so the largest value is 999999999 and the conversion cannot
// overflow. Signs and blanks are refused.
unsigned number(const LineReader& in, const std::string& s) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    in.fail("'" + s + "' is not a number");
  return static_cast<unsigned>(std::stoul(s));
}

// Demands 0x and exactly eight digits, so a dropped or doubled digit is an error and not a
// different code.
uint32_t hex_code(const LineReader& in, const std::string& s) {
  if (s.size() != 10 || s.compare(0, 2, "0x") != 0 ||
      s.find_first_not_of("0123456789ABCDEFabcdef", 2) != std::string::npos)
    in.fail("'" + s + "' is not a code of the form 0xXXXXXXXX");
  return static_cast<uint32_t>(std::stoul(s.substr(2), nullptr, 16));
}

// Looks at the four lowest hex digits: 0x20801234 passes, 0x2080123A does not.
bool low_digits_are_decimal(uint32_t code) {
  for (int shift = 0; shift < 16; shift += 4)
    if (((code >> shift) & 0xF) > 9) return false;
  return true;
}

// The underscore is part of the comparison, so family ABC takes ABC and ABC_E_BAD but not ABCD.
bool belongs_to(const std::string& name, const std::string& family) {
  return name == family || name.compare(0, family.size() + 1, family + "_") == 0;
}

Family start_family(const LineReader& in, const std::vector<std::string>& w) {
  Family f;
  if (w.size() < 2 || w.size() > 3 || !is_identifier(w[1])) in.fail("expected: family NAME [kind]");
  f.name = w[1];
  if (w.size() == 3) {
    if (w[2] == "table-only") f.kind = FamilyKind::TableOnly;
    else if (w[2] == "public") f.kind = FamilyKind::Public;
    else in.fail("unknown family kind '" + w[2] + "'");
  }
  return f;
}

// The row must match the kind of the family it stands in: a public row is a name alone, any other
// needs a value.
ReturnCodeRow read_row(const LineReader& in, const Family& f, const std::vector<std::string>& w) {
  ReturnCodeRow row;
  row.name = w[0];
  if (!is_identifier(row.name) || !belongs_to(row.name, f.name))
    in.fail("'" + row.name + "' is not a name of family " + f.name);
  if (f.kind == FamilyKind::Public) {
    if (w.size() != 1) in.fail("a public reason code takes its value from xkrc.h");
    return row;
  }
  if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != "assigned"))
    in.fail("expected: NAME 0xVALUE [assigned]");
  row.value = hex_code(in, w[1]);
  row.assigned = w.size() == 3;
  // The value is kept for the end row, so a real code equal to it would be taken for the end of
  // the table.
  if (row.value == 0xFFFFFFFFu) in.fail("0xFFFFFFFF is the table's end row");
  if (row.assigned && !low_digits_are_decimal(row.value))
    in.fail("an assigned code's low 16 bits must be decimal digits");
  return row;
}

// An assigned code must not share its message number with any other code of the table, so
// that every name stays reachable and no catalogue message is claimed twice.
void check_assigned_codes(const std::string& path, const std::vector<Family>& families) {
  // A row's own number is in the set as well, so a count of exactly 1 means unique. 0x20801234 and
  // 0x10801234 clash, because only the low 16 bits count. Public rows are left out, as their
  // values are not known here.
  std::multiset<uint32_t> numbers;
  for (const Family& f : families)
    if (f.kind != FamilyKind::Public)
      for (const ReturnCodeRow& r : f.rows) numbers.insert(r.value & 0xFFFFu);
  for (const Family& f : families)
    for (const ReturnCodeRow& r : f.rows)
      if (r.assigned && numbers.count(r.value & 0xFFFFu) != 1)
        throw DataError(path + ": the assigned code of " + r.name + " is not unique");
}

}  // namespace

std::vector<Family> read_return_codes(const std::string& path) {
  LineReader in(path);
  std::vector<Family> families;
  // Spans all families, because the names become macros and table rows in one common space.
  std::set<std::string> names;
  for (std::string line; in.next(line);) {
    std::vector<std::string> w = words(line);
    if (w[0] == "family") {
      families.push_back(start_family(in, w));
      continue;
    }
    if (families.empty()) in.fail("a row before the first family");
    ReturnCodeRow row = read_row(in, families.back(), w);
    if (!names.insert(row.name).second) in.fail("'" + row.name + "' appears twice");
    families.back().rows.push_back(row);
  }
  // Has to wait for the end of the file, since a later family can bring the clashing number.
  check_assigned_codes(path, families);
  return families;
}

namespace {

void read_functions(const std::string& path, Component& c) {
  // Every row starts out empty, so numbers that the file does not mention become unnamed rows.
  c.functions.assign(c.rows, std::string());
  // A table without a names file is allowed; all its rows then stay empty.
  LineReader in(path, false);
  if (!in.is_open()) return;
  long previous = -1;
  for (std::string line; in.next(line);) {
    // Only the first blank separates the fields, so the name itself may contain blanks.
    size_t space = line.find(' ');
    if (space == std::string::npos || space + 1 == line.size()) in.fail("expected: NUMBER NAME");
    unsigned n = number(in, line.substr(0, space));
    std::string name = line.substr(space + 1);
    // Starting from -1 lets function 0 come first, and requiring a strict rise also rules out
    // duplicates.
    if (static_cast<long>(n) <= previous) in.fail("function numbers must ascend");
    if (n >= c.rows) in.fail("function " + std::to_string(n) + " is beyond the table");
    // A name of width - 1 characters is the longest that fits, because the row needs a byte for
    // the NUL.
    if (name.size() >= c.width) in.fail("'" + name + "' does not fit a row with its NUL");
    for (char ch : name)
      if (ch < 0x20 || ch > 0x7E) in.fail("names are printable ASCII");
    c.functions[n] = name;
    previous = n;
  }
}

Component read_component(const LineReader& in, const std::string& line) {
  // Six words, then the display name, which runs to the end of the line and may hold blanks.
  std::istringstream fields(line);
  std::string w[6];
  for (std::string& word : w) fields >> word;
  std::string name;
  std::getline(fields >> std::ws, name);
  // A line with too few words leaves name empty, so this one test also catches missing fields. A
  // component without a display name must say so with "-".
  if (name.empty()) in.fail("expected: number table rows largest width fname name");
  Component c;
  c.number = number(in, w[0]);
  if (w[1] != "-") {
    if (!is_identifier(w[1])) in.fail("'" + w[1] + "' is not a table name");
    c.table = w[1];
  }
  c.rows = number(in, w[2]);
  if (w[3] != "-") c.largest = number(in, w[3]);
  c.width = number(in, w[4]);
  if (w[5] != "yes" && w[5] != "no") in.fail("fname is yes or no");
  c.showsFunctions = w[5] == "yes";
  if (name != "-") c.name = name;
  // Refuses a table name with zero rows as well as a row count without a table.
  if (c.table.empty() != (c.rows == 0)) in.fail("a table has rows, and rows belong to a table");
  if (c.table.empty() && (c.largest || c.showsFunctions)) in.fail("no table to look in");
  if (c.largest && *c.largest >= c.rows) in.fail("the largest accepted number is beyond the table");
  // The width must be positive even for a component without a table.
  if (c.width == 0 || c.rows > 1024 || c.width > 1024) in.fail("row count or width out of range");
  return c;
}

}  // namespace

std::vector<Component> read_components(const std::string& dataDir) {
  const std::string path = dataDir + "/components.txt";
  LineReader in(path);
  std::vector<Component> components;
  for (std::string line; in.next(line);) {
    Component c = read_component(in, line);
    // The generated component array is indexed by this number, so a gap or a change of order would
    // attach entries to the wrong component.
    if (c.number != components.size() + 1) in.fail("components are numbered 1, 2, ... in order");
    if (!c.table.empty()) read_functions(dataDir + "/" + c.table + ".txt", c);
    components.push_back(std::move(c));
  }
  if (components.size() != kComponents)
    throw DataError(path + ": expected " + std::to_string(kComponents) + " components");
  return components;
}

// The placeholder texts are matched in any case. Such rows keep their text in the tables but get
// no identifier.
bool names_a_function(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return !lower.empty() && lower != "not used" && lower != "no longer used";
}

// Escapes only the quote and the backslash. Control characters are not handled here; for function
// names, read_functions has already refused them.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace xkgen
