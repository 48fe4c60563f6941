// Build-time generator of the name tables of the common services: writes the internal
// return-code header, the declarations of the exported tables and their rows, and the named
// function identifiers, all from the checked-in data under lib/cs/data.
//   usage: xk_name_tables_gen DATA_DIR OUT_DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "table_data.h"

namespace {

using xkgen::Component;
using xkgen::quoted;
using xkgen::Family;
using xkgen::FamilyKind;
using xkgen::names_a_function;
using xkgen::ReturnCodeRow;

// Fixed at eight upper-case digits, so 0x20 is written as 0x00000020 and the values line up in the
// generated header.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// At least one blank follows even a name as long as the column or longer; without it the macro
// name and its value would run together in the #define.
std::string padded(const std::string& s, size_t width) {
  return s.size() >= width ? s + ' ' : s + std::string(width - s.size(), ' ');
}

// Counts the rows of every family, whatever its kind, because write_return_code_rows emits all of
// them. The two must agree or XTR_RETLIST_ROWS would not match the table.
size_t named_rows(const std::vector<Family>& families) {
  size_t n = 0;
  for (const Family& f : families) n += f.rows.size();
  return n;
}

std::string return_codes_header(const std::vector<Family>& families) {
  std::ostringstream o;
  o << "/* Internal header for every subsystem: internal return codes of the common services, the\n"
       " * channel code and the other components, by family.\n"
       " *\n"
       " * Generated at build time from lib/cs/data/return_codes.txt, the one source of these\n"
       " * values; the public reason codes (XKRC_, XKRCCF_) are in xkrc.h.\n"
       " *\n"
       " * Codes marked \"assigned\" belong to families for which no values are given: this system\n"
       " * chose them. Their severity byte follows the family's severity letter (E 0x20, W 0x10,\n"
       " * I 0x00, T 0x40), else a severity letter after the family name (_E_, _W_, _I_, _S_ 0x40);\n"
       " * usage and help texts without one are information (0x00), everything else an error\n"
       " * (0x20). The flags byte is 0x80 (no catalogue message of its own), and the low 16 bits are\n"
       " * four decimal digits that no other code of the table uses. */\n"
       "#ifndef XK_CS_RETURN_CODES_H\n#define XK_CS_RETURN_CODES_H\n";
  for (const Family& f : families) {
    // Public codes already have their macros in xkrc.h, and table-only rows get none; the table
    // writer puts their values in as numbers.
    if (f.kind != FamilyKind::Defined) continue;
    o << "\n/* " << f.name << " */\n";
    for (const ReturnCodeRow& r : f.rows) {
      // The U suffix keeps codes with the top bit set, and all others, unsigned in the including
      // source.
      o << "#define " << padded(r.name, 40) << hex(r.value) << 'U';
      if (r.assigned) o << "  /* assigned */";
      o << '\n';
    }
  }
  o << "\n#endif\n";
  return o.str();
}

// Used for both the extern declaration and the definition, so the dimensions in the header and in
// the source cannot differ.
std::string array_declaration(const Component& c) {
  return "const char " + c.table + "[" + std::to_string(c.rows) + "][" + std::to_string(c.width) +
         "]";
}

// The sizes written here are promises that tables_source must keep: one row more than the named
// return codes, and one component entry more than there are components.
std::string arrays_header(const std::vector<Family>& families,
                          const std::vector<Component>& components) {
  std::ostringstream o;
  o << "/* The exported name tables and their sizes, generated at build time from lib/cs/data.\n"
       " * Included by name_tables.h, which defines the row types. */\n"
       "#ifndef XK_CS_NAME_TABLE_ARRAYS_H\n#define XK_CS_NAME_TABLE_ARRAYS_H\n\nXCS_BEGIN_C\n\n"
       "/* Rows of xtrRetList: the named rows and the end row. */\n"
       "#define XTR_RETLIST_ROWS "
    << named_rows(families) + 1 << "\n"
    << "extern const xtrRetListRow xtrRetList[XTR_RETLIST_ROWS];\n\n"
       "/* Function-name tables by component: row n names function n. */\n";
  for (const Component& c : components)
    if (!c.table.empty())
      o << "extern " << array_declaration(c) << "; /* " << c.number << " */\n";
  o << "\n/* Components are numbered 1 to XTR_MAX_COMPONENT; xtrComponents[0] describes none. */\n"
       "#define XTR_MAX_COMPONENT "
    << components.size() << "\n"
    << "extern const xtrComponentInfo xtrComponents[XTR_MAX_COMPONENT + 1];\n\nXCS_END_C\n\n#endif\n";
  return o.str();
}

// The rows follow the order of the data file, family by family. Names of defined and public
// families resolve through the two headers that tables_source includes.
void write_return_code_rows(std::ostream& o, const std::vector<Family>& families) {
  o << "const xtrRetListRow xtrRetList[XTR_RETLIST_ROWS] = {\n";
  for (const Family& f : families)
    for (const ReturnCodeRow& r : f.rows) {
      // Defined and public names stand for their values, so the table cannot drift from the
      // headers; only the table-only rows carry their values here.
      std::string code = f.kind == FamilyKind::TableOnly ? hex(r.value) + "u" : r.name;
      o << "    {" << code << ", " << quoted(r.name) << "},\n";
    }
  // Must stay last: it is the end row that arrays_header adds to the size with its + 1.
  o << "    {XTR_RETLIST_END, \"Unknown\"},\n};\n";
}

void write_function_rows(std::ostream& o, const Component& c) {
  // A table may have rows but no names at all. It is then written as an empty initialiser, which
  // zero-fills the array to its declared size.
  bool anyName = false;
  for (const std::string& f : c.functions) anyName = anyName || !f.empty();
  if (!anyName) {
    o << "\n" << array_declaration(c) << " = {};\n";
    return;
  }
  o << "\n" << array_declaration(c) << " = {\n";
  // Unnamed rows are written as empty strings and not left out, because a row's position is its
  // function number.
  for (const std::string& f : c.functions) o << "    " << quoted(f) << ",\n";
  o << "};\n";
}

// Writes one entry per component behind a blank entry for index 0, so a component number indexes
// the array directly.
void write_component_info(std::ostream& o, const std::vector<Component>& components) {
  o << "\nconst xtrComponentInfo xtrComponents[XTR_MAX_COMPONENT + 1] = {\n"
       "    {nullptr, 0, 0, -1, 0, nullptr},\n";
  for (const Component& c : components) {
    // A component without a table gets a null pointer, and one without a largest accepted number
    // gets -1, which no real function number can equal.
    o << "    {" << (c.table.empty() ? "nullptr" : "&" + c.table + "[0][0]") << ", " << c.rows
      << ", " << c.width << ", " << (c.largest ? static_cast<int>(*c.largest) : -1) << ", "
      << (c.showsFunctions ? 1 : 0) << ", " << (c.name.empty() ? "nullptr" : quoted(c.name))
      << "}, /* " << c.number << " */\n";
  }
  o << "};\n";
}

std::string tables_source(const std::vector<Family>& families,
                          const std::vector<Component>& components) {
  std::ostringstream o;
  // return_codes.h and xkrc.h are needed because the rows refer to codes by macro name;
  // name_tables.h brings the row types and the array sizes.
  o << "// The rows of the name tables, generated at build time from lib/cs/data.\n"
       "#include \"name_tables.h\"\n#include \"return_codes.h\"\n#include \"xkrc.h\"\n\n";
  write_return_code_rows(o, families);
  for (const Component& c : components)
    if (!c.table.empty()) write_function_rows(o, c);
  write_component_info(o, components);
  return o.str();
}

// Compares plain ASCII ranges, so the generated names do not depend on the locale of the build
// machine.
bool letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The C++ name of a table row: "::" and every other run of characters that cannot stand in
// an identifier become one '_', and none trails ("FjoCache::read" is FjoCache_read).
std::string identifier(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '_' || letter_or_digit(c)) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  // A leading digit cannot start an identifier, so "3way" becomes _3way. A name with no usable
  // character at all comes back empty, and function_ids_header refuses it.
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(0, "_");
  return out;
}

// Rows holding only a placeholder text do not count. The same test decides which components get a
// constant and which get a section of function identifiers.
bool has_functions(const Component& c) {
  for (const std::string& f : c.functions)
    if (names_a_function(f)) return true;
  return false;
}

// kCommonServices for "Common Services": the display name's words, '+' read as 'p' (kCppLayer);
// a component without a display name goes by its table (kOextFuncs).
std::string component_constant(const Component& c) {
  std::string words = c.name.empty() ? c.table : c.name;
  std::string out = "k";
  bool start = true;
  for (char ch : words) {
    // Done before the letter test, since '+' would otherwise end the word: "C++ Layer" gives
    // kCppLayer, not kCLayer.
    if (ch == '+') ch = 'p';
    if (!letter_or_digit(ch)) {
      start = true;
      continue;
    }
    // Only the first character of a word is raised to upper case, by the ASCII distance of 32; the
    // rest keeps its case, so abbreviations survive.
    out += start && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    start = false;
  }
  return out;
}

// The component constants by component number, for the components with named functions; two
// components of one display name both carry their number (kXATransactionManager_21).
std::map<unsigned, std::string> component_constants(const std::vector<Component>& components) {
  // A first pass counts how often each constant would occur. Components without named functions
  // are left out, so they never force a number onto another component's constant.
  std::map<std::string, unsigned> uses;
  for (const Component& c : components)
    if (has_functions(c)) uses[component_constant(c)] += 1;
  std::map<unsigned, std::string> names;
  for (const Component& c : components) {
    if (!has_functions(c)) continue;
    std::string name = component_constant(c);
    // Every component of a shared name gets its number, the first one included, so the result does
    // not depend on which comes first.
    names[c.number] = uses[name] > 1 ? name + "_" + std::to_string(c.number) : name;
  }
  return names;
}

// A name that stands for one function only is used as it is; a name that two rows share (in
// one table or in two) carries the component and the function number on every row that has
// it (XKCONN_32_37), so that no constant means two functions.
std::string function_ids_header(const std::vector<Component>& components) {
  const std::map<unsigned, std::string> componentNames = component_constants(components);
  // Counted over all components and after conversion to identifiers, so two different texts that
  // convert to the same identifier are also seen as shared. This has to be complete before the
  // first constant is written.
  std::map<std::string, unsigned> uses;
  for (const Component& c : components)
    for (const std::string& f : c.functions)
      if (names_a_function(f)) uses[identifier(f)] += 1;
  std::ostringstream o;
  o << "/* Internal header for every subsystem: the function identifiers, one named constant for\n"
       " * each named row of a function-name table, and the numbers of the components that have\n"
       " * such rows. Generated at build time from lib/cs/data; the tables themselves are in\n"
       " * name_tables_data.cpp. */\n"
       "#ifndef XK_CS_FUNCTION_IDS_H\n#define XK_CS_FUNCTION_IDS_H\n\n#include <stdint.h>\n\n"
       "#include \"cs_types.h\"\n\n#ifdef __cplusplus\nnamespace xk {\n\n"
       "// A function as trace records and first-failure reports name it: its component and its\n"
       "// row in that component's table.\n"
       "struct XkFunction {\n"
       "  uint16_t component;\n"
       "  uint16_t number;\n"
       "  // What entry records and the function stack carry.\n"
       "  constexpr xtrFunctionId id() const { return XTR_FUNCTION_ID(component, number); }\n"
       "  // What exit records carry: the identifier's low 16 bits.\n"
       "  constexpr uint32_t exitId() const { return XTR_EXIT_ID(component, number); }\n"
       "};\n\nnamespace component {\n";
  for (const auto& [number, name] : componentNames)
    o << "inline constexpr uint16_t " << name << " = " << number << ";\n";
  o << "}  // namespace component\n\nnamespace fn {\n";
  for (const Component& c : components) {
    auto componentName = componentNames.find(c.number);
    // A component missing from the map has no named function, so its section is skipped.
    if (componentName == componentNames.end()) continue;
    o << "\n// " << c.table << ": " << (c.name.empty() ? "-" : c.name) << "\n";
    // The index n is the function number itself, so it must run over all rows, including those
    // skipped below.
    for (size_t n = 0; n < c.functions.size(); ++n) {
      if (!names_a_function(c.functions[n])) continue;
      std::string name = identifier(c.functions[n]);
      // A row made up only of punctuation would produce a declaration without a name; the build
      // stops here with the table and row in the message.
      if (name.empty())
        throw xkgen::DataError(c.table + ": row " + std::to_string(n) + " gives no name");
      // The lookup uses the unsuffixed name, the key under which the first pass counted it. A name
      // used once stays short.
      if (uses[name] > 1) name += "_" + std::to_string(c.number) + "_" + std::to_string(n);
      o << "inline constexpr XkFunction " << name << "{component::" << componentName->second << ", "
        << n << "};\n";
    }
  }
  o << "\n}  // namespace fn\n}  // namespace xk\n#endif\n\n#endif\n";
  return o.str();
}

// The rows of one component's table alone, for a library that exports a copy of its own: its
// texts are those of the common services' table, row for row.
std::string table_copy_source(const std::vector<Component>& components, const std::string& table) {
  // Uses the same row writer as the main source, which is what keeps the copy equal row for row.
  // If no component has this table, only the heading and the include are produced.
  std::ostringstream o;
  o << "// A copy of the function-name table " << table
    << ", generated at build time from lib/cs/data.\n#include \"name_tables.h\"\n";
  for (const Component& c : components)
    if (c.table == table) write_function_rows(o, c);
  return o.str();
}

// Binary mode keeps the line ends as '\n' on every host, and an existing file is replaced.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test flushes the buffer, so a write that fails only at that point, on a
  // full disk for instance, is still noticed.
  out.close();
  if (!out) throw xkgen::DataError(path + ": cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call returns 2 and a failure in data or output returns 1, so a build script can tell
  // them apart.
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " DATA_DIR OUT_DIR\n";
    return 2;
  }
  const std::string data = argv[1];
  const std::string out = argv[2];
  try {
    // Both inputs are read and checked before anything is written, so data the readers reject
    // leaves the output directory untouched.
    std::vector<Family> families = xkgen::read_return_codes(data + "/return_codes.txt");
    std::vector<Component> components = xkgen::read_components(data);
    write_file(out + "/return_codes.h", return_codes_header(families));
    write_file(out + "/name_table_arrays.h", arrays_header(families, components));
    write_file(out + "/name_tables_data.cpp", tables_source(families, components));
    // This text can still be refused for a row that gives no identifier, and by then the three
    // files above have been written.
    write_file(out + "/function_ids.h", function_ids_header(components));
    write_file(out + "/zuzt_funcs_copy.cpp", table_copy_source(components, "zuzt_funcs"));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
