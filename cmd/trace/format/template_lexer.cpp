// The scanner of the template language: comments, joined lines, numbers in their three bases
// and as hexadecimal words, strings, names, variables, format codes and punctuation.
#include "template_lexer.h"

#include <string.h>

namespace xk::tfmt {

namespace {

// Turns the whole template text into a token list in one forward pass. run() alternates between
// skipping blanks and taking a token, and next() decides by the first character, and by whether
// that character starts a line, which kind of token follows. Whole words then go to
// classify_number or classify_word, which settle their meaning. Nothing here reports an error:
// text outside the language becomes a Bad token for the parser to refuse. The position and the
// line counter are the shared state, so code that steps over a newline must count it.
constexpr uint32_t kLargestSize = 1u << 30;  // sizes above this cannot fit any record anyway

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Needs a character that passed is_hex. Setting bit 0x20 lowers a letter, so 'B' and 'b' both give
// 11.
uint32_t digit_value(char c) {
  if (is_digit(c)) return uint32_t(c - '0');
  return uint32_t((c | 0x20) - 'a' + 10);
}

// Digits in a base, wrapping at 32 bits as the original conversion does; stops at the first
// digit that is not of the base.
uint32_t convert(const std::string& digits, uint32_t base) {
  uint32_t v = 0;
  for (char c : digits) {
    // The digit test comes first because digit_value is meaningless for other characters. In base
    // 8, "179" gives 1 * 8 + 7 = 15 and stops at the 9.
    if (!is_hex(c) || digit_value(c) >= base) break;
    v = v * base + digit_value(c);
  }
  return v;
}

uint32_t size_of(const std::string& digits) {
  uint64_t v = 0;
  for (char c : digits) {
    v = v * 10 + uint32_t(c - '0');
    // Clamping inside the loop keeps the 64-bit value small, so a digit string of any length
    // cannot overflow it.
    if (v > kLargestSize) return kLargestSize;
  }
  return uint32_t(v);
}

bool all_of(const std::string& s, size_t from, bool (*test)(char)) {
  // An empty range fails, so callers need no separate check that characters follow the prefix.
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (!test(s[i])) return false;
  return true;
}

bool lower_hex_letter(char c) { return c >= 'a' && c <= 'f'; }

// A word that begins with a letter: keyword, format code, hexadecimal word or name.
Token classify_word(const std::string& w, const std::string& fraction, int line) {
  Token t{Tok::Name, line, w};
  auto code = [&](Code c, uint32_t n) {
    t.kind = Tok::Code;
    // hasM keeps "B4.0" apart from "B4", as both have m = 0.
    t.code = FormatCode{c, n, fraction.empty() ? 0 : size_of(fraction), !fraction.empty()};
    t.text = fraction.empty() ? w : w + "." + fraction;
    return t;
  };
  if (w == "LOOP") return t.kind = Tok::Loop, t;
  if (w == "BITFLAGS") return t.kind = Tok::Bitflags, t;
  if (w == "HB") return code(Code::HB, 0);
  if (w == "HT") return code(Code::HT, 0);
  // Format codes are tried before hexadecimal words. A size that the letter does not allow, such
  // as S8, leaves the switch and stays a name.
  if (w.size() >= 2 && all_of(w, 1, is_digit)) {
    uint32_t n = size_of(w.substr(1));
    std::string rest = w.substr(1);
    switch (w[0]) {
      case 'A': return code(Code::A, n);
      case 'B': return code(Code::B, n);
      case 'G': return code(Code::G, n);
      case 'O': return code(Code::O, n);
      case 'R': return code(Code::R, n);
      case 'X': return code(Code::X, n);
      case 'S':
        if (rest == "1" || rest == "2" || rest == "4") return code(Code::S, n);
        break;
      case 'D':
      case 'U':
        if (rest == "1" || rest == "2" || rest == "4" || rest == "8")
          return code(w[0] == 'D' ? Code::D : Code::U, n);
        break;
      case 'F':
      case 'T':
        if (rest == "4" || rest == "8") return code(w[0] == 'F' ? Code::F : Code::T, n);
        break;
      default:
        break;
    }
  }
  // Lower-case letters alone make a number here: "fade" is 64222, while "FADE" and "b8" remain
  // names.
  if (all_of(w, 0, lower_hex_letter)) {
    t.kind = Tok::Number;
    t.value = convert(w, 16);
    t.base = 16;
  }
  return t;
}

// A word that begins with a digit: a number in its base, a hexadecimal word or a version.
Token classify_number(const std::string& w, int line) {
  Token t{Tok::Number, line, w};
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    if (!all_of(w, 2, is_hex)) return t.kind = Tok::Bad, t;
    t.value = convert(w.substr(2), 16);
    t.base = 16;
    return t;
  }
  size_t dot = w.find('.');
  if (dot != std::string::npos) {
    // One dot with digits on both sides is a version, as in "2.1"; "2." and "1.2.3" are Bad.
    bool version = dot > 0 && w.find('.', dot + 1) == std::string::npos &&
                   all_of(w.substr(0, dot), 0, is_digit) && all_of(w, dot + 1, is_digit);
    t.kind = version ? Tok::Version : Tok::Bad;
    return t;
  }
  if (all_of(w, 0, is_digit)) {
    // A leading zero selects octal, so "017" is 15; a lone "0" stays decimal.
    bool octal = w.size() > 1 && w[0] == '0';
    t.base = octal ? 8 : 10;
    t.value = convert(octal ? w.substr(1) : w, t.base);
    return t;
  }
  // Reached when a letter is mixed in, as in "1F", which is 31.
  if (all_of(w, 0, is_hex)) {
    t.value = convert(w, 16);
    t.base = 16;
    return t;
  }
  t.kind = Tok::Bad;
  return t;
}

class Lexer {
 public:
  explicit Lexer(const std::string& text) : s_(text) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_blanks_and_comments();
      if (p_ >= s_.size()) break;
      out.push_back(next());
    }
    // The parser relies on this closing token: it is what looking past the end returns.
    out.push_back(Token{Tok::End, line_, ""});
    return out;
  }

 private:
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  // A joined line continues the line before it: its first word does not start a line.
  bool line_start(size_t i) const {
    return i == 0 || (s_[i - 1] == '\n' && !(i >= 2 && s_[i - 2] == '\\'));
  }

  void skip_blanks_and_comments() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
      } else if (c == '\\' && at(p_ + 1) == '\n') {  // a joined line
        p_ += 2;
        ++line_;
      } else if (c == '#' && first_on_line(p_)) {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else {
        return;
      }
    }
  }

  // Looks back over blanks to the line start. A '#' on a joined line therefore does not begin a
  // comment.
  bool first_on_line(size_t i) const {
    while (i > 0 && (s_[i - 1] == ' ' || s_[i - 1] == '\t')) --i;
    return line_start(i);
  }

  // Advances i past the word. Callers pass p_ itself to consume it, or a copy to look ahead first.
  std::string word_from(size_t& i, bool (*test)(char)) const {
    size_t start = i;
    while (i < s_.size() && test(s_[i])) ++i;
    return s_.substr(start, i - start);
  }

  Token next() {
    size_t start = p_;
    char c = s_[p_];
    // The column matters: "F4" at the very start of a line is an entry identifier, but after a
    // blank it is a format code. A following dot rules the identifier out, so a version may start
    // a line.
    if (line_start(p_) && is_hex(c)) {
      size_t i = p_;
      std::string w = word_from(i, is_word);
      if (all_of(w, 0, is_hex) && at(i) != '.') {
        p_ = i;
        return Token{Tok::Ident, line_, w};
      }
    }
    if (is_digit(c)) {
      size_t i = p_;
      std::string w = word_from(i, [](char x) { return is_word(x) || x == '.'; });
      p_ = i;
      return classify_number(w, line_);
    }
    if (is_word(c)) {
      std::string w = word_from(p_, is_word);
      if (w == "L" && at(p_) == '=') {
        ++p_;
        return Token{Tok::LEquals, line_, "L="};
      }
      std::string fraction;
      // Only these four letters take a second number: "B4.2" becomes n = 4 and m = 2.
      if (at(p_) == '.' && is_digit(at(p_ + 1)) && w.size() >= 2 && strchr("ABGO", w[0]) &&
          all_of(w, 1, is_digit)) {
        ++p_;
        fraction = word_from(p_, is_digit);
      }
      return classify_word(w, fraction, line_);
    }
    if (c == '"' || c == '\'') return string_token(c);
    if (c == '$') {
      ++p_;
      std::string w = word_from(p_, is_word);
      if (w.empty()) return Token{Tok::Bad, line_, "$"};
      if (w == "DEFAULT") return Token{Tok::DefaultRun, line_, "$DEFAULT"};
      return Token{Tok::Variable, line_, "$" + w};
    }
    if (c == '\\') {
      char n = at(p_ + 1);
      // A backslash that ends the text advances by one, which keeps p_ within the text.
      p_ += n == '\0' ? 1 : 2;
      switch (n) {
        case 'n': return Token{Tok::NewlineItem, line_, "\\n"};
        case 't': return Token{Tok::TabItem, line_, "\\t"};
        case '*': return Token{Tok::DefaultCase, line_, "\\*"};
        case '`': return Token{Tok::String, line_, "`"};
        default: return Token{Tok::Bad, line_, s_.substr(start, p_ - start)};
      }
    }
    // Pairs are matched before single braces, so "}}}" reads as "}}" and then "}". Two separate
    // closing braces need a blank between them.
    if ((c == '{' || c == '}') && at(p_ + 1) == c) {
      p_ += 2;
      return Token{Tok::Punct, line_, std::string(2, c)};
    }
    ++p_;
    if (strchr("{}(),=%&+-*/", c) != nullptr) return Token{Tok::Punct, line_, std::string(1, c)};
    return Token{Tok::Bad, line_, std::string(1, c)};
  }

  Token string_token(char quote) {
    // Kept because the string may span lines, and its token carries the line of the opening quote.
    int line = line_;
    std::string text;
    ++p_;
    while (p_ < s_.size() && s_[p_] != quote) {
      char c = s_[p_++];
      if (c == '\n') ++line_;
      if (c == '\\' && p_ < s_.size()) {
        char e = s_[p_++];
        if (e == '\n') ++line_;
        // Apart from n and t, an escaped character stands for itself, which is how a quote gets
        // into its own string.
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        text += c;
      }
    }
    if (p_ >= s_.size()) return Token{Tok::Bad, line, std::string(1, quote) + text};
    ++p_;
    return Token{Tok::String, line, text};
  }

  // A reference, not a copy: the text must outlive the Lexer.
  const std::string& s_;
  size_t p_ = 0;
  int line_ = 1;
};

}  // namespace

std::vector<Token> lexTemplate(const std::string& text) { return Lexer(text).run(); }

}  // namespace xk::tfmt
