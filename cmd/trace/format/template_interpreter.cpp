// The interpreter of the template language over one record's bytes.
#include "template_interpreter.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>

namespace xk::tfmt {

namespace {

// Anything but Go is passed up at once through lists, loops and macro calls to run, which turns it
// into the record's result. Text already printed stays in the output.
enum class Flow { Go, StopRecord, StopRun };

// Macros can call themselves, and the interpreter recurses on the native stack, so the nesting
// needs a limit.
constexpr int kDeepestMacroCalls = 64;
constexpr uint32_t kLoopRunsWithoutProgress = 65536;
constexpr int32_t kWidest = 1024;  // columns of an indentation or a justified text
constexpr uint32_t kMostPrintedBits = 64;

struct Variable {
  std::string name;
  int32_t value;
};

// The 64-bit parameter lets callers double or convert a width before it is clamped, without
// overflow.
int32_t clamp_width(int64_t w) { return w < 0 ? 0 : w > kWidest ? kWidest : int32_t(w); }

// Walks a template's elements for one record. The position is dp_ in bytes plus bit_ within that
// byte, and most codes read there and move it on. A method that reads the record checks the
// remaining length with have before it loads. What must survive from record to record, the time
// stamps, lives in the shared FormatterState; variables and position belong to this object.
class Interpreter {
 public:
  Interpreter(const TemplateSet& t, const Record& r, FormatterState& s)
      : t_(t), r_(r), s_(s), out_(s.out) {
    // The mask limits the identifier to three hexadecimal digits, so it fits the buffer.
    snprintf(id_, sizeof id_, "%03x", r.hookId & 0xFFF);
    d1_ = int32_t(word_at(4));
    hd_ = int32_t(r.lengthField);
    logIndex_ = int32_t(r.logIndex);
  }

  RunResult run(const ElementList& entry) {
    switch (list(entry)) {
      case Flow::Go: return RunResult::Done;
      case Flow::StopRecord: return RunResult::RecordStopped;
      default: return RunResult::RunStopped;
    }
  }

 private:
  // --- the record's bytes ---
  bool have(uint64_t n) const { return dp_ <= r_.size && n <= r_.size - dp_; }
  // Checks its own range and gives 0 when the word does not fit, so unlike load it needs no call
  // of have before it. The copy also permits unaligned positions.
  uint32_t word_at(size_t at) const {
    uint32_t v = 0;
    if (at + 4 <= r_.size) memcpy(&v, r_.bytes + at, 4);
    return v;
  }
  // Does no check of its own: the caller must have called have for n bytes, and n must not exceed
  // the four bytes of v.
  uint32_t load(size_t n) const {  // n of 1, 2, 4 at the data pointer, native order
    uint32_t v = 0;
    memcpy(&v, r_.bytes + dp_, n);
    return v;
  }
  // The comparison is strict, so a position exactly on the end marker still lets elements run.
  bool past_end() const { return dp_ > r_.endMarker; }

  // --- printing ---
  void blanks(int32_t n) {
    for (int32_t i = 0; i < n; ++i) fputc(' ', out_);
  }
  // Continuation lines start at the column that the last indentation element set.
  void new_line() {
    fputc('\n', out_);
    blanks(indent_);
  }
  void print_string(const std::string& s) {
    if (s == "\n") return new_line();
    // A text that begins with '@' prints nothing.
    if (!s.empty() && s[0] == '@') return;
    for (char c : s) {
      if (c == '\n') new_line();
      else fputc(c, out_);
    }
  }
  // Printing stops at the first null or unprintable byte, and blanks fill up the rest so that the
  // field keeps its width: the four bytes A, B, 0, C print as AB and two blanks.
  void print_data(const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i < n && p[i] != 0 && (isprint(p[i]) || p[i] == '\n'); ++i) fputc(p[i], out_);
    for (; i < n; ++i) fputc(' ', out_);
  }
  void indentation(int32_t level) {
    // Three digits and five blanks already fill eight columns, which is why level 1 adds no more.
    // Numbers other than 1 to 4 are taken as a count of columns.
    fprintf(out_, "%s     ", id_);
    switch (level) {
      case 1: indent_ = 8; break;
      case 2: indent_ = 16, blanks(7); break;
      case 3: indent_ = 24, blanks(15); break;
      case 4: indent_ = 32, blanks(23); break;
      default: indent_ = clamp_width(level), blanks(indent_); break;
    }
  }

  // --- moves ---
  void carry_bits() {
    // Whole bytes in the bit offset move into dp_, so that bit_ stays below 8: an offset of 11
    // becomes one byte and bit 3.
    dp_ += size_t(bit_ / 8);
    bit_ %= 8;
  }
  // G sets the position, O moves it forward and R moves it back. Moving back past the start stops
  // the record, as does any result beyond its size. Landing exactly on the size is allowed, since
  // a later read checks for itself. R with 0 returns to the start of the current byte.
  Flow move(const FormatCode& f) {
    switch (f.code) {
      case Code::G:
        dp_ = f.n;
        bit_ = f.m;
        break;
      case Code::O:
        dp_ += f.n;
        bit_ += f.m;
        break;
      default:  // R
        if (f.n > dp_) return Flow::StopRecord;
        dp_ -= f.n;
        if (f.n == 0) bit_ = 0;
        break;
    }
    carry_bits();
    return dp_ <= r_.size ? Flow::Go : Flow::StopRecord;
  }

  // --- bit fields: the value (low 32 bits) and, when printing, the bits as 1 and 0 ---
  Flow bits(uint64_t count, uint32_t& value, bool print) {
    // Counting from the start of the current byte gives both the bytes needed and the new
    // position: at bit 6, a count of 4 makes a total of 10, so two bytes must exist and reading
    // ends one byte on at bit 2.
    uint64_t total = uint64_t(bit_) + count;
    if (!have((total + 7) / 8)) return Flow::StopRecord;
    uint64_t v = 0;
    for (uint64_t b = bit_; b < total; ++b) {
      // Bit 0 is the most significant bit of a byte.
      int bit = (r_.bytes[dp_ + b / 8] >> (7 - b % 8)) & 1;
      v = v << 1 | uint64_t(bit);
      if (print) fputc('0' + bit, out_);
    }
    value = uint32_t(v);
    dp_ += size_t(total / 8);
    bit_ = uint32_t(total % 8);
    return Flow::Go;
  }

  // The length and start of an S field's string.
  Flow counted_string(const FormatCode& f, size_t& length, size_t& start) {
    if (!have(f.n)) return Flow::StopRecord;
    // The length comes from the record itself, so it is checked together with its prefix before
    // the string is used; the sum is formed in 64 bits and cannot wrap.
    length = load(f.n);
    if (!have(uint64_t(f.n) + length)) return Flow::StopRecord;
    start = dp_ + f.n;
    return Flow::Go;
  }

  // --- format codes as values ---
  Flow value_of(const FormatCode& f, int32_t& v) {
    // Codes that carry no number, such as A and S, still move the position but leave the value at
    // 0.
    v = 0;
    switch (f.code) {
      case Code::A:
        if (!have(f.n)) return Flow::StopRecord;
        dp_ += f.n;
        return Flow::Go;
      case Code::B: {
        uint32_t u = 0;
        Flow r = bits(uint64_t(f.n) * 8 + f.m, u, false);
        v = int32_t(u);
        return r;
      }
      case Code::D:
      case Code::U: {
        // A longer width reads four bytes and also moves on by just four.
        size_t n = f.n > 4 ? 4 : f.n;
        if (!have(n)) return Flow::StopRecord;
        uint32_t u = load(n);
        // D extends the sign where U does not: the byte FF is -1 for D and 255 for U.
        if (f.code == Code::D && n == 1) v = int8_t(u);
        else if (f.code == Code::D && n == 2) v = int16_t(u);
        else v = int32_t(u);
        dp_ += n;
        return Flow::Go;
      }
      case Code::X: {
        // A length of 0 means one byte. More than four bytes do not fit the value, so they give 1
        // if any byte is non-zero and 0 otherwise, which is enough for a test.
        size_t n = f.n == 0 ? 1 : f.n;
        if (!have(n)) return Flow::StopRecord;
        const uint8_t* p = r_.bytes + dp_;
        if (n == 1 || n == 2 || n == 4) v = int32_t(load(n));
        else if (n == 3) v = int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8);
        else v = std::any_of(p, p + n, [](uint8_t b) { return b != 0; }) ? 1 : 0;
        dp_ += n;
        return Flow::Go;
      }
      case Code::S: {
        size_t length = 0, start = 0;
        if (counted_string(f, length, start) != Flow::Go) return Flow::StopRecord;
        dp_ = start + length;
        return Flow::Go;
      }
      case Code::HB: v = int32_t(r_.lengthField); return Flow::Go;
      case Code::HT: v = int32_t(r_.hookType); return Flow::Go;
      default: return Flow::Go;  // T and F yield 0 and stay
    }
  }

  // --- format codes printed ---
  Flow print_code(const FormatCode& f) {
    switch (f.code) {
      case Code::A: {
        if (!have(f.n)) return Flow::StopRecord;
        const char* p = reinterpret_cast<const char*>(r_.bytes + dp_);
        // The text ends at the first null, but the position always moves over the whole field.
        // With a width of 8, AB prints with six blanks after it.
        int n = int(strnlen(p, f.n));
        if (f.hasM) fprintf(out_, "%-*.*s", int(clamp_width(f.m)), n, p);
        else fprintf(out_, "%.*s", n, p);
        dp_ += f.n;
        return Flow::Go;
      }
      case Code::B: {
        uint32_t ignored = 0;
        return bits(uint64_t(f.n) * 8 + f.m, ignored, true);
      }
      case Code::D:
      case Code::U: {
        size_t n = f.n > 4 ? 4 : f.n;
        if (!have(n)) return Flow::StopRecord;
        uint32_t u = load(n);
        if (f.code == Code::D && n == 2) fprintf(out_, "%hd", short(u));
        else if (f.code == Code::D && n == 4) fprintf(out_, "%d", int(u));
        else if (f.code == Code::U && n == 2) fprintf(out_, "%hu", (unsigned short)u);
        else fprintf(out_, f.code == Code::D ? "%d" : "%u", unsigned(u));
        dp_ += n;
        return Flow::Go;
      }
      case Code::X: {
        size_t n = f.n == 0 ? 1 : f.n;
        if (!have(n)) return Flow::StopRecord;
        for (size_t i = 0; i < n; ++i) fprintf(out_, "%02X", r_.bytes[dp_ + i]);
        // Only an explicit length adds the blank, so bytes printed with length 0 join up.
        if (f.n != 0) fputc(' ', out_);
        dp_ += n;
        return Flow::Go;
      }
      case Code::S: {
        size_t length = 0, start = 0;
        if (counted_string(f, length, start) != Flow::Go) return Flow::StopRecord;
        print_data(r_.bytes + start, length);
        dp_ = start + length;
        return Flow::Go;
      }
      case Code::T: return print_time(f);
      case Code::F: {
        if (!have(f.n)) return Flow::StopRecord;
        double d = int32_t(load(4));
        fprintf(out_, f.n == 4 ? "%0.4f" : "%0.4e", d);
        dp_ += f.n;
        return Flow::Go;
      }
      // The printed length is 4 more than the value that value_of gives for the same code.
      case Code::HB: fprintf(out_, "%lu", (unsigned long)r_.lengthField + 4); return Flow::Go;
      case Code::HT: fprintf(out_, "%X", unsigned(r_.hookType)); return Flow::Go;
      default: return move(f);
    }
  }

  Flow print_time(const FormatCode& f) {
    if (!have(f.n)) return Flow::StopRecord;
    if (f.n == 4) {
      time_t t = time_t(load(4));
      char text[64];
      // ctime_r ends its text with a newline, which is cut off so that the output line stays open.
      if (ctime_r(&t, text) != nullptr) fprintf(out_, "%.*s", int(strcspn(text, "\n")), text);
      dp_ += 4;
      return Flow::Go;
    }
    uint32_t now[2] = {load(4), word_at(dp_ + 4)};
    dp_ += 8;
    if (s_.secondsAndMicroseconds) {
      fprintf(out_, "%-10lu    %10lu", (unsigned long)now[0], (unsigned long)now[1]);
      return Flow::Go;
    }
    // The first time stamp seen becomes both reference points, so its own two differences print as
    // 0.
    if (!s_.seenTime) {
      memcpy(s_.firstTime, now, sizeof now);
      memcpy(s_.lastTime, now, sizeof now);
      s_.seenTime = true;
    }
    // Prints the microseconds since the first stamp and since the previous one. The previous stamp
    // may be replaced only afterwards, or the second figure would always be 0.
    fprintf(out_, "%-10lu       %-10lu", (unsigned long)xpaTimeDiff(s_.firstTime, now),
            (unsigned long)xpaTimeDiff(s_.lastTime, now));
    memcpy(s_.lastTime, now, sizeof now);
    return Flow::Go;
  }

  // --- variables ---
  int32_t* builtin(const std::string& name) {
    if (name == "$D1") return &d1_;
    if (name == "$HD") return &hd_;
    if (name == "$BASEPOINTER") return &base_;
    if (name == "$LOGIDX0") return &logIndex_;
    return nullptr;
  }
  // Searches the variables of the current macro call, or of the record outside any macro. An
  // unknown name is created with 0, even by a read. The reference is good only until the next
  // variable is added, so use it at once.
  int32_t& user(const std::string& name) {
    for (Variable& v : *vars_)
      if (v.name == name) return v.value;
    vars_->push_back({name, 0});
    return vars_->back().value;
  }
  int32_t read_variable(const std::string& name) {
    if (name == "$DATAPOINTER") return int32_t(dp_);
    if (int32_t* b = builtin(name)) return *b;
    return user(name);
  }
  Flow set_variable(const std::string& name, int32_t v) {
    if (name == "$DATAPOINTER") {
      // $DATAPOINTER is handled apart from the other built-in names because a value outside 0 to
      // the record size must stop the record instead of being stored.
      if (v < 0 || size_t(v) > r_.size) return Flow::StopRecord;
      dp_ = size_t(v);
      return Flow::Go;
    }
    if (int32_t* b = builtin(name)) *b = v;
    else user(name) = v;
    return Flow::Go;
  }

  Flow print_variable(const Field& f) {
    int32_t v = read_variable(f.variable);
    if (!f.hasFormat) {
      fprintf(out_, "%08X", unsigned(v));
      return Flow::Go;
    }
    switch (f.format.letter()) {
      case 'B': {
        uint64_t count = uint64_t(f.format.n) * 8 + f.format.m;
        if (count > kMostPrintedBits) count = kMostPrintedBits;
        // Positions from 32 up print as 0, and testing them first avoids an undefined shift: a
        // count of 40 gives eight zeros and then the 32 bits of the value.
        for (uint64_t i = count; i-- > 0;) fputc(i < 32 && (uint32_t(v) >> i & 1) ? '1' : '0', out_);
        return Flow::Go;
      }
      case 'D': fprintf(out_, "%d", v); return Flow::Go;
      case 'S':
        // The variable is the string's length. A negative value turns into a huge unsigned one and
        // fails this check.
        if (!have(uint32_t(v))) return Flow::StopRecord;
        print_data(r_.bytes + dp_, uint32_t(v));
        dp_ += uint32_t(v);
        return Flow::Go;
      case 'U': fprintf(out_, "%u", unsigned(v)); return Flow::Go;
      case 'X': fprintf(out_, "%0*X", int(clamp_width(2 * int64_t(f.format.n))), unsigned(v)); return Flow::Go;
      default: fprintf(out_, "%2X", unsigned(v)); return Flow::Go;
    }
  }

  Flow value_of(const Field& f, int32_t& v) {
    if (f.isVariable) {
      v = read_variable(f.variable);
      return Flow::Go;
    }
    return value_of(f.format, v);
  }

  // --- expressions: applied from the right, except that a product or quotient whose right
  // side is a sum or difference takes its left operand first ---
  static int32_t apply(int32_t a, char op, int32_t b) {
    // Unsigned arithmetic makes overflow wrap round, where signed overflow would be undefined.
    uint32_t ua = uint32_t(a), ub = uint32_t(b);
    switch (op) {
      case '+': return int32_t(ua + ub);
      case '-': return int32_t(ua - ub);
      case '*': return int32_t(ua * ub);
      default:
        // Division by 0 yields 0, so a zero field in a record does not end the program.
        if (b == 0) return 0;
        // This one quotient does not fit 32 bits and would be undefined, so the dividend is
        // returned.
        if (a == INT32_MIN && b == -1) return a;
        return a / b;
    }
  }
  Flow term(const Term& t, int32_t& v) {
    if (t.isNumber) {
      v = t.number;
      return Flow::Go;
    }
    return value_of(t.field, v);
  }
  // Combines left with everything from operator i onward. 10-4-3 gives 9, because 4-3 is worked
  // out first; 8/4*2 gives 1 for the same reason; 2*3+4 gives 10, because a sum follows the
  // product.
  Flow evaluate_from(const Expression& e, size_t i, int32_t left, int32_t& result) {
    if (i == e.operators.size()) {
      result = left;
      return Flow::Go;
    }
    char op = e.operators[i];
    int32_t right = 0;
    // The next term is read before the recursion, so fields are taken from the record from left to
    // right although the operators are applied from the right.
    if (Flow f = term(e.terms[i + 1], right); f != Flow::Go) return f;
    bool product = op == '*' || op == '/';
    bool next_is_sum = i + 1 < e.operators.size() &&
                       (e.operators[i + 1] == '+' || e.operators[i + 1] == '-');
    if (product && (next_is_sum || i + 1 == e.operators.size()))
      return evaluate_from(e, i + 1, apply(left, op, right), result);
    int32_t rest = 0;
    if (Flow f = evaluate_from(e, i + 1, right, rest); f != Flow::Go) return f;
    result = apply(left, op, rest);
    return Flow::Go;
  }
  // Needs at least one term, and one term more than there are operators.
  Flow evaluate(const Expression& e, int32_t& v) {
    int32_t first = 0;
    if (Flow f = term(e.terms[0], first); f != Flow::Go) return f;
    return evaluate_from(e, 0, first, v);
  }

  // --- elements ---
  Flow list(const ElementList& elements) {
    // Passing the end marker is a normal end: the list returns Go, and each enclosing list then
    // finds the same condition and ends too.
    if (past_end()) return Flow::Go;
    for (const Element& e : elements) {
      Flow f = element(e);
      if (f != Flow::Go) return f;
      if (past_end()) break;
    }
    return Flow::Go;
  }

  Flow loop(const Element& e) {
    int32_t count = 0;
    // The count is read once, before the first run, and reading it can move the position. Zero or
    // a negative count runs the body not at all.
    if (Flow f = value_of(e.field, count); f != Flow::Go) return f;
    for (int32_t i = 0; i < count && !past_end(); ++i) {
      size_t dp = dp_;
      uint32_t bit = bit_;
      if (Flow f = list(e.body); f != Flow::Go) return f;
      // Only forward movement counts as progress, so a body that jumps back to where it began is
      // stalled. At the limit the loop is left, but the record goes on.
      bool moved = dp_ > dp || (dp_ == dp && bit_ > bit);
      if (!moved && ++stalledRuns_ >= kLoopRunsWithoutProgress) break;
    }
    return Flow::Go;
  }

  Flow macro_call(const Element& e) {
    const Macro* m = t_.macro(e.text);
    if (m == nullptr) {
      fprintf(stderr, "dspxktrc: the template has no macro %s\n", e.text.c_str());
      // A missing macro is an error of the template and not of this record, so the whole run ends.
      return Flow::StopRun;
    }
    if (depth_ >= kDeepestMacroCalls) return Flow::StopRecord;
    std::vector<Variable> parameters;
    // Arguments are evaluated while vars_ still points to the caller's variables, so they can
    // refer to those.
    for (size_t i = 0; i < e.arguments.size(); ++i) {
      int32_t v = 0;
      if (Flow f = evaluate(e.arguments[i], v); f != Flow::Go) return f;
      // Surplus arguments are evaluated, with any movement they cause, and then dropped. A
      // parameter without an argument reads as 0, since user creates it on first use.
      if (i < m->parameters.size()) parameters.push_back({m->parameters[i], v});
    }
    // vars_ is about to point to a local vector, so it must be restored on every way out. The
    // result is therefore kept in f and not returned early.
    std::vector<Variable>* caller = vars_;
    vars_ = &parameters;
    ++depth_;
    Flow f = list(m->body);
    --depth_;
    vars_ = caller;
    return f;
  }

  Flow element(const Element& e) {
    switch (e.op) {
      case Op::Indent: indentation(e.number); return Flow::Go;
      case Op::String: print_string(e.text); return Flow::Go;
      case Op::Number:
        fprintf(out_, e.base == 16 ? "%x" : e.base == 8 ? "%o" : "%d", e.number);
        return Flow::Go;
      case Op::Move: return move(e.format);
      case Op::Field: return e.field.isVariable ? print_variable(e.field) : print_code(e.field.format);
      case Op::Loop: return loop(e);
      case Op::Switch: {
        int32_t v = 0;
        if (Flow f = value_of(e.field, v); f != Flow::Go) return f;
        // The first match wins and a default matches wherever it stands, so cases after a default
        // are never reached.
        for (const Case& c : e.cases)
          if (c.isDefault || c.value == v) return list(c.action);
        return Flow::Go;
      }
      case Op::BitFlags: {
        int32_t v = 0;
        if (Flow f = value_of(e.field, v); f != Flow::Go) return f;
        // Each flag is tested, so several texts can print. Without a compare value all bits of the
        // mask must be set; with one, the masked bits must equal it: 5 with mask 6 leaves 4 and
        // matches the value 4.
        for (const Flag& flag : e.flags)
          if ((uint32_t(v) & flag.mask) == (flag.compareValue ? flag.value : flag.mask))
            print_string(flag.text);
        return Flow::Go;
      }
      case Op::Assign: {
        int32_t v = 0;
        if (Flow f = evaluate(e.expression, v); f != Flow::Go) return f;
        return set_variable(e.text, v);
      }
      case Op::Nothing: return Flow::Go;
      case Op::MacroCall: return macro_call(e);
      case Op::Default: {
        const ElementList* fallback = t_.entry("008");
        if (fallback == nullptr) {
          fprintf(stderr, "dspxktrc: the template has no entry 008\n");
          return Flow::StopRun;
        }
        // Entry 008 may itself contain a default element, so it shares the nesting limit with
        // macro calls.
        if (depth_ >= kDeepestMacroCalls) return Flow::StopRecord;
        ++depth_;
        Flow f = list(*fallback);
        --depth_;
        return f;
      }
    }
    return Flow::Go;
  }

  const TemplateSet& t_;
  const Record& r_;
  FormatterState& s_;
  FILE* out_;
  char id_[8];
  // Reading starts at byte 4, the same word that $D1 is loaded from.
  size_t dp_ = 4;
  uint32_t bit_ = 0;
  int32_t indent_ = 0;
  int32_t d1_ = 0, hd_ = 0, base_ = 0, logIndex_ = 0;
  std::vector<Variable> recordVariables_;
  // Points into this object, so a copy of an interpreter would use the variables of the original.
  std::vector<Variable>* vars_ = &recordVariables_;
  int depth_ = 0;
  // Loop runs that did not move the data pointer, in all loops of the record together, so
  // that nested loops cannot multiply their bounds.
  uint32_t stalledRuns_ = 0;
};

}  // namespace

// Borrows a second when the microseconds run backwards: from 10 s 900000 to 12 s 100000 gives 1 s
// and 200000, so 1200000. The time in to must not be earlier than from, or the unsigned result
// wraps to a huge number.
uint64_t xpaTimeDiff(const uint32_t from[2], const uint32_t to[2]) {
  uint64_t seconds = uint64_t(to[0]) - from[0];
  uint64_t micro;
  if (to[1] >= from[1]) {
    micro = to[1] - from[1];
  } else {
    seconds -= 1;
    micro = uint64_t(to[1]) + 1000000 - from[1];
  }
  return seconds * 1000000 + micro;
}

// Each record gets a new interpreter, so variables, position and indentation start afresh while
// state carries the time stamps on.
RunResult runEntry(const TemplateSet& templates, const ElementList& entry, const Record& record,
                   FormatterState& state) {
  return Interpreter(templates, record, state).run(entry);
}

}  // namespace xk::tfmt
