// Build-time generator of the name tables of the common services: writes the internal
// return-code header, the declarations of the exported tables and their rows, all from the
// checked-in data under lib/cs/data.
//   usage: xk_name_tables_gen DATA_DIR OUT_DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "table_data.h"

namespace {

using xkgen::Component;
using xkgen::Family;
using xkgen::FamilyKind;
using xkgen::ReturnCodeRow;

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string padded(const std::string& s, size_t width) {
  return s.size() >= width ? s + ' ' : s + std::string(width - s.size(), ' ');
}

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
    if (f.kind != FamilyKind::Defined) continue;
    o << "\n/* " << f.name << " */\n";
    for (const ReturnCodeRow& r : f.rows) {
      o << "#define " << padded(r.name, 40) << hex(r.value) << 'U';
      if (r.assigned) o << "  /* assigned */";
      o << '\n';
    }
  }
  o << "\n#endif\n";
  return o.str();
}

std::string array_declaration(const Component& c) {
  return "const char " + c.table + "[" + std::to_string(c.rows) + "][" + std::to_string(c.width) +
         "]";
}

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

void write_return_code_rows(std::ostream& o, const std::vector<Family>& families) {
  o << "const xtrRetListRow xtrRetList[XTR_RETLIST_ROWS] = {\n";
  for (const Family& f : families)
    for (const ReturnCodeRow& r : f.rows) {
      // Defined and public names stand for their values, so the table cannot drift from the
      // headers; only the table-only rows carry their values here.
      std::string code = f.kind == FamilyKind::TableOnly ? hex(r.value) + "u" : r.name;
      o << "    {" << code << ", " << quoted(r.name) << "},\n";
    }
  o << "    {XTR_RETLIST_END, \"Unknown\"},\n};\n";
}

void write_function_rows(std::ostream& o, const Component& c) {
  bool anyName = false;
  for (const std::string& f : c.functions) anyName = anyName || !f.empty();
  if (!anyName) {
    o << "\n" << array_declaration(c) << " = {};\n";
    return;
  }
  o << "\n" << array_declaration(c) << " = {\n";
  for (const std::string& f : c.functions) o << "    " << quoted(f) << ",\n";
  o << "};\n";
}

void write_component_info(std::ostream& o, const std::vector<Component>& components) {
  o << "\nconst xtrComponentInfo xtrComponents[XTR_MAX_COMPONENT + 1] = {\n"
       "    {nullptr, 0, 0, -1, 0, nullptr},\n";
  for (const Component& c : components) {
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
  o << "// The rows of the name tables, generated at build time from lib/cs/data.\n"
       "#include \"name_tables.h\"\n#include \"return_codes.h\"\n#include \"xkrc.h\"\n\n";
  write_return_code_rows(o, families);
  for (const Component& c : components)
    if (!c.table.empty()) write_function_rows(o, c);
  write_component_info(o, components);
  return o.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw xkgen::DataError(path + ": cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " DATA_DIR OUT_DIR\n";
    return 2;
  }
  const std::string data = argv[1];
  const std::string out = argv[2];
  try {
    std::vector<Family> families = xkgen::read_return_codes(data + "/return_codes.txt");
    std::vector<Component> components = xkgen::read_components(data);
    write_file(out + "/return_codes.h", return_codes_header(families));
    write_file(out + "/name_table_arrays.h", arrays_header(families, components));
    write_file(out + "/name_tables_data.cpp", tables_source(families, components));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
