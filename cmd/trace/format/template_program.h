// The trace template language as the reader builds it: each entry a list of program elements
// (an operation and its operands), the macros in definition order, and the errors the reader
// met. The interpreter walks these lists over one record's bytes.
#ifndef XK_CMD_TRACE_TEMPLATE_PROGRAM_H
#define XK_CMD_TRACE_TEMPLATE_PROGRAM_H

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace xk::tfmt {

// A format code: its letter(s), the size n and the second number m (0 when absent).
enum class Code { A, B, D, U, X, S, T, F, HB, HT, G, O, R };
struct FormatCode {
  Code code;
  uint32_t n = 0;
  uint32_t m = 0;
  bool hasM = false;
  char letter() const;  // the first letter, for a variable's format
};

// A field: a format code, or a variable with an optional format.
struct Field {
  bool isVariable = false;
  FormatCode format{Code::X};  // of a code, or the variable's format when hasFormat
  bool hasFormat = false;
  std::string variable;        // with its '$'
};

// An expression: terms joined by operators (one fewer than terms).
struct Term {
  bool isNumber = false;
  int32_t number = 0;
  Field field;
};
struct Expression {
  std::vector<Term> terms;
  std::vector<char> operators;  // + - * /
};

struct Element;
using ElementList = std::vector<Element>;

struct Case {
  bool isDefault = false;
  int32_t value = 0;
  ElementList action;
};

struct Flag {
  bool compareValue = false;  // & mask value: value AND mask equals value
  uint32_t mask = 0, value = 0;
  std::string text;
};

enum class Op {
  Indent,       // number: the level
  String,       // text
  Number,       // number, base
  Move,         // format: G, O or R
  Field,        // field
  Loop,         // field, body
  Switch,       // field, cases
  BitFlags,     // field, flags
  Assign,       // variable, expression
  Nothing,      // {{ $variable }}
  MacroCall,    // name, arguments
  Default       // $DEFAULT
};

struct Element {
  Op op;
  int32_t number = 0;
  int base = 10;
  std::string text;  // string, macro or variable name
  FormatCode format{Code::X};
  Field field;
  Expression expression;
  std::vector<Expression> arguments;
  std::vector<Case> cases;
  std::vector<Flag> flags;
  ElementList body;
};

struct Macro {
  std::string name;
  std::vector<std::string> parameters;
  ElementList body;
};

struct TemplateError {
  int line;
  std::string message;
  std::string text;  // up to 20 characters of the offending text
};

struct TemplateSet {
  std::unordered_map<std::string, ElementList> entries;  // the first of an identifier wins
  std::vector<Macro> macros;
  std::vector<TemplateError> errors;
  const ElementList* entry(const std::string& id) const;
  const Macro* macro(const std::string& name) const;
};

// Reads a template text; errors are collected in the result and reading goes on.
TemplateSet readTemplate(const std::string& text);

}  // namespace xk::tfmt

#endif
