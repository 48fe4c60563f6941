// Reading the source data of the name tables (lib/cs/data): the return-code rows, the
// components and their function rows. Every check that the generated tables rely on is made
// here, so that a fault in the data stops the build with the file and line.
#ifndef XK_GEN_TABLE_DATA_H
#define XK_GEN_TABLE_DATA_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xkgen {

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class FamilyKind {
  Defined,    // names defined in the generated return_codes.h
  TableOnly,  // names that only the table shows ("OK", "STOP")
  Public,     // public reason codes, defined with their values by include/xkrc.h
};

struct ReturnCodeRow {
  std::string name;
  uint32_t value = 0;     // not set for public rows
  bool assigned = false;  // the family states no value: this system chose it
};

struct Family {
  std::string name;
  FamilyKind kind = FamilyKind::Defined;
  std::vector<ReturnCodeRow> rows;
};

struct Component {
  unsigned number = 0;
  std::string table;                // empty: the component has no table
  unsigned rows = 0;
  std::optional<unsigned> largest;  // largest number xtrGetFunction accepts
  unsigned width = 0;
  bool showsFunctions = false;      // xtr_fname shows the rows
  std::string name;                 // empty: no display name
  std::vector<std::string> functions;  // one per row; empty strings are empty rows
};

std::vector<Family> read_return_codes(const std::string& path);

// Reads components.txt and the <table>.txt files beside it.
std::vector<Component> read_components(const std::string& dataDir);

// Rows that only hold their place in a table name no function.
bool names_a_function(const std::string& name);

// A string literal of the text, in the quoting that C++ and the trace template language share.
std::string quoted(const std::string& s);

}  // namespace xkgen

#endif
