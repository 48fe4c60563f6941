// The reader of the template language: a recursive-descent parser over the scanner's tokens.
// An error is recorded with its line and up to 20 characters of the offending text, and
// reading goes on at the next entry; a template with any error is not used.
#include <string.h>

#include "template_lexer.h"
#include "template_program.h"

namespace xk::tfmt {

namespace {

// Builds a TemplateSet from the tokens, one method for each construct. run() takes entries until
// the End token, entry() reads the heading and hands over to item_list(), and item() picks the
// method for the next construct, which may call item_list() again for a nested body. Finished
// elements are appended to the list the caller passes in, while macros go straight into the
// result. A failure is recorded at the current token and thrown, and run() catches it and looks
// for the next identifier. The reader checks form alone: it neither evaluates expressions nor
// looks up the macros that are called.
constexpr int kDeepestNesting = 200;  // braces, loops and calls inside each other
constexpr size_t kOffendingText = 20;

// Carries nothing, since fail() has recorded the message before it throws; it just unwinds the
// nested calls back to run().
struct ReadError {};

class Reader {
 public:
  // The token list must not be empty and must finish with End, because peek() and take() lean on
  // its last element.
  Reader(std::vector<Token> tokens, TemplateSet& out) : t_(std::move(tokens)), out_(out) {}

  void run() {
    while (peek().kind != Tok::End) {
      if (peek().kind != Tok::Ident) {
        error("an entry identifier is expected");
        skip_to_entry();
        continue;
      }
      try {
        entry();
      } catch (const ReadError&) {
        skip_to_entry();
      }
    }
  }

 private:
  // Looking beyond the list yields the End token, so callers can look ahead without a bounds
  // check.
  const Token& peek(size_t ahead = 0) const {
    size_t i = i_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  const Token& take() {
    const Token& t = peek();
    // Stays on End once there. The returned reference remains valid after the step because t_ is
    // not changed during parsing.
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  bool punct(const char* p, size_t ahead = 0) const {
    // The kind is compared too, so a quoted "(" is not mistaken for punctuation.
    return peek(ahead).kind == Tok::Punct && peek(ahead).text == p;
  }
  void expect(const char* p) {
    if (!punct(p)) fail(std::string("'") + p + "' is expected");
    take();
  }
  void error(const std::string& message) {
    // Reports the token not yet taken, so a check should fail before it consumes the token it
    // objects to.
    const Token& t = peek();
    std::string text = t.kind == Tok::End ? "end of file" : t.text;
    if (text.size() > kOffendingText) text.resize(kOffendingText);
    out_.errors.push_back({t.line, message, text});
  }
  [[noreturn]] void fail(const std::string& message) {
    error(message);
    throw ReadError{};
  }
  void skip_to_entry() {
    // Takes a token before looking, which guarantees progress when run() has stopped on something
    // that is not an identifier.
    do take();
    while (peek().kind != Tok::Ident && peek().kind != Tok::End);
  }
  bool ends_items() const {
    Tok k = peek().kind;
    // An identifier also ends a nested list. An unclosed brace thus fails at the next entry's
    // heading instead of swallowing that entry.
    return k == Tok::Ident || k == Tok::End || punct("}") || punct("}}");
  }

  class Nesting {
   public:
    explicit Nesting(Reader& r) : r_(r) {
      if (++r_.depth_ > kDeepestNesting) r_.fail("nesting is too deep");
    }
    ~Nesting() { --r_.depth_; }

   private:
    Reader& r_;
  };

  void entry() {
    std::string id = take().text;
    if (peek().kind != Tok::Version) fail("a version number is expected");
    take();
    ElementList items;
    // The indentation becomes the first element of the entry, with level 3 when L= is absent.
    Element indent{Op::Indent};
    indent.number = 3;
    if (peek().kind == Tok::LEquals) {
      take();
      const Token& level = take();
      // A number is taken as it stands. Of the names, APPL gives 1, SVC 2, KERN and INT 3, and any
      // other name 4.
      if (level.kind == Tok::Number) indent.number = int32_t(level.value);
      else if (level.kind == Tok::Name)
        indent.number = level.text == "APPL" ? 1 : level.text == "SVC" ? 2
                      : level.text == "KERN" || level.text == "INT" ? 3 : 4;
      else fail("an indentation is expected after L=");
    }
    items.push_back(indent);
    if (ends_items()) fail("an entry needs at least one item");
    item_list(items);
    // item_list() also stops at a closing brace, and one that has no opening partner is refused
    // here.
    if (peek().kind != Tok::Ident && peek().kind != Tok::End) fail("unexpected text");
    // emplace leaves an existing entry alone, so a repeated identifier is parsed and checked but
    // then dropped without an error.
    out_.entries.emplace(id, std::move(items));
  }

  void item_list(ElementList& items) {
    while (!ends_items()) item(items);
  }

  void braced_items(ElementList& items) {
    Nesting n(*this);
    expect("{");
    item_list(items);
    expect("}");
  }

  // These codes form Move elements and carry no field, so they are refused after LOOP, BITFLAGS or
  // '%'.
  static bool is_move(const Token& t) {
    return t.kind == Tok::Code && (t.code.code == Code::G || t.code.code == Code::O ||
                                   t.code.code == Code::R);
  }

  bool starts_field() const {
    return (peek().kind == Tok::Code && !is_move(peek())) || peek().kind == Tok::Variable;
  }

  Field field() {
    Field f;
    const Token& t = take();
    if (t.kind == Tok::Code && !is_move(t)) {
      f.format = t.code;
      return f;
    }
    if (t.kind != Tok::Variable) {
      --i_;
      fail("a field is expected");
    }
    f.isVariable = true;
    f.variable = t.text;
    // The '%' is looked for after a variable only; a plain format code has already returned.
    if (punct("%")) {
      take();
      if (peek().kind != Tok::Code || is_move(peek())) fail("a format code is expected after %");
      f.format = take().code;
      f.hasFormat = true;
    }
    return f;
  }

  int32_t signed_number() {
    bool negative = punct("-");
    if (negative) take();
    if (peek().kind != Tok::Number) fail("a number is expected");
    uint32_t v = take().value;
    // Negating as unsigned wraps without overflow. A 32-bit pattern such as 0xFFFFFFFF is kept and
    // reads as -1.
    return int32_t(negative ? 0u - v : v);
  }

  Term term() {
    Term t;
    if (punct("-") || peek().kind == Tok::Number) {
      t.isNumber = true;
      t.number = signed_number();
    } else {
      t.field = field();
    }
    return t;
  }

  // Keeps the terms in written order with no precedence applied: "$a+2*3" gives three terms and
  // the operators + and *. A minus after a term is an operator, while one at the start of a term
  // is its sign.
  Expression expression() {
    Expression e;
    e.terms.push_back(term());
    while (punct("+") || punct("-") || punct("*") || punct("/")) {
      e.operators.push_back(take().text[0]);
      e.terms.push_back(term());
    }
    return e;
  }

  // A bare word counts as text here, and a braced action appends its items directly to the case's
  // own list.
  void action(ElementList& out) {
    if (peek().kind == Tok::String || peek().kind == Tok::Name) {
      Element e{Op::String};
      e.text = take().text;
      out.push_back(e);
    } else if (punct("{")) {
      braced_items(out);
    } else {
      fail("a case action is expected");
    }
  }

  void cases(Element& e) {
    // The comma is what continues the list, so the switch ends at the first action not followed by
    // one.
    while (punct(",")) {
      take();
      Case c;
      if (peek().kind == Tok::DefaultCase) {
        take();
        c.isDefault = true;
      } else {
        c.value = signed_number();
      }
      action(c.action);
      e.cases.push_back(std::move(c));
    }
  }

  void field_item(ElementList& items) {
    Element e{Op::Field};
    e.field = field();
    // A comma after a field turns it into a switch. Macro arguments call field() through
    // expression() instead, so their commas still separate arguments.
    if (punct(",")) {
      e.op = Op::Switch;
      cases(e);
    }
    items.push_back(std::move(e));
  }

  void bit_flags(ElementList& items) {
    take();
    Element e{Op::BitFlags};
    e.field = field();
    if (!punct(",")) fail("a flag is expected");
    while (punct(",")) {
      take();
      Flag f;
      if (punct("&")) {
        take();
        f.compareValue = true;
        // The casts restore the full 32 bits. "& 0x30 0x10 'x'" gives mask 0x30 and value 0x10,
        // with no comma between the two.
        f.mask = uint32_t(signed_number());
        f.value = uint32_t(signed_number());
      } else {
        // Without '&' one number fills both members, and compareValue stays false.
        f.mask = f.value = uint32_t(signed_number());
      }
      if (peek().kind != Tok::String) fail("a flag text is expected");
      f.text = take().text;
      e.flags.push_back(std::move(f));
    }
    items.push_back(std::move(e));
  }

  void loop(ElementList& items) {
    take();
    Element e{Op::Loop};
    e.field = field();
    braced_items(e.body);
    items.push_back(std::move(e));
  }

  void macro_call(ElementList& items) {
    Nesting n(*this);
    Element e{Op::MacroCall};
    e.text = take().text;
    expect("(");
    // An empty argument list is accepted, and the count is not compared with the macro's
    // parameters here.
    if (!punct(")")) {
      e.arguments.push_back(expression());
      while (punct(",")) {
        take();
        e.arguments.push_back(expression());
      }
    }
    expect(")");
    items.push_back(std::move(e));
  }

  // Handles three forms: a variable alone, a variable with an assignment, and a macro definition,
  // which is recognised by a name directly followed by "(".
  void double_brace(ElementList& items) {
    Nesting n(*this);
    take();
    if (peek().kind == Tok::Variable) {
      Element e{Op::Nothing};
      e.text = take().text;
      if (punct("=")) {
        take();
        e.op = Op::Assign;
        e.expression = expression();
      }
      expect("}}");
      items.push_back(std::move(e));
      return;
    }
    if (peek().kind != Tok::Name || !punct("(", 1)) fail("a variable or a macro is expected");
    Macro m;
    m.name = take().text;
    take();
    do {
      if (punct(",")) take();
      const Token& p = take();
      if (p.kind == Tok::Variable) m.parameters.push_back(p.text);
      else if (p.kind == Tok::Name) m.parameters.push_back("$" + p.text);
      else fail("a parameter name is expected");
    } while (punct(","));
    expect(")");
    item_list(m.body);
    expect("}}");
    // Added to the whole set, so a definition inside one entry is visible through macro() from any
    // other.
    out_.macros.push_back(std::move(m));
  }

  void item(ElementList& items) {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::String:
      case Tok::NewlineItem:
      case Tok::TabItem: {
        Element e{Op::String};
        e.text = t.kind == Tok::String ? t.text : t.kind == Tok::NewlineItem ? "\n" : "\t";
        take();
        items.push_back(std::move(e));
        return;
      }
      case Tok::Name:
        // The parenthesis decides between a call and plain text; a word without one is output
        // text.
        if (punct("(", 1)) return macro_call(items);
        items.push_back(Element{Op::String, 0, 10, take().text});
        return;
      case Tok::Number: {
        Element e{Op::Number};
        // The base must be read before signed_number() moves past the token.
        e.base = t.base;
        e.number = signed_number();
        items.push_back(std::move(e));
        return;
      }
      case Tok::Code:
        if (is_move(t)) {
          Element e{Op::Move};
          e.format = take().code;
          items.push_back(std::move(e));
          return;
        }
        return field_item(items);
      case Tok::Variable:
        return field_item(items);
      case Tok::Loop:
        return loop(items);
      case Tok::Bitflags:
        return bit_flags(items);
      case Tok::DefaultRun:
        take();
        items.push_back(Element{Op::Default});
        return;
      case Tok::Punct:
        if (t.text == "{{") return double_brace(items);
        if (t.text == "-" && peek(1).kind == Tok::Number) {
          Element e{Op::Number};
          e.base = peek(1).base;
          e.number = signed_number();
          items.push_back(std::move(e));
          return;
        }
        break;
      default:
        break;
    }
    fail(t.kind == Tok::Bad ? "text that is not part of the language" : "unexpected text");
  }

  std::vector<Token> t_;
  TemplateSet& out_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

char FormatCode::letter() const {
  // Indexed by the enum value, so the order must follow Code. HB and HT both give 'H'.
  static const char kLetters[] = "ABDUXSTFHHGOR";
  return kLetters[int(code)];
}

// The pointer refers into the set and is valid while the set exists and the entry stays in it.
const ElementList* TemplateSet::entry(const std::string& id) const {
  auto it = entries.find(id);
  return it != entries.end() ? &it->second : nullptr;
}

const Macro* TemplateSet::macro(const std::string& name) const {
  // Searches in definition order, so the first macro of a name wins.
  for (const Macro& m : macros)
    if (m.name == name) return &m;
  return nullptr;
}

TemplateSet readTemplate(const std::string& text) {
  TemplateSet set;
  Reader(lexTemplate(text), set).run();
  return set;
}

}  // namespace xk::tfmt
