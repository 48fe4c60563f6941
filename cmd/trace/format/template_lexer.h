// The tokens of the trace template language, read from the whole template text at once.
#ifndef XK_CMD_TRACE_TEMPLATE_LEXER_H
#define XK_CMD_TRACE_TEMPLATE_LEXER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "template_program.h"

namespace xk::tfmt {

enum class Tok {
  Ident,        // a word of hexadecimal digits at the start of a line
  Version,      // digits with a decimal point
  Number,       // value, base
  String,       // text (escapes resolved)
  Name,
  Variable,     // text with its '$'
  DefaultRun,   // $DEFAULT
  Code,         // format code
  Loop,
  Bitflags,
  LEquals,      // L=
  NewlineItem,  // \n outside a string
  TabItem,      // \t outside a string
  DefaultCase,  // \*
  Punct,        // text: {{ }} { } ( ) , = % & + - * /
  Bad,          // text that is not part of the language
  End
};

struct Token {
  Tok kind;
  int line;
  std::string text;  // as written (resolved for strings)
  uint32_t value = 0;
  int base = 10;
  FormatCode code{Code::X};
};

std::vector<Token> lexTemplate(const std::string& text);

}  // namespace xk::tfmt

#endif
