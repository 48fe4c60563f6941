// Stanza line lists: classifying, parsing, reading and writing the lines of one stanza.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "pvdr.h"
#include "return_codes.h"
#include "stanza_file.h"
#include "stanza_lines.h"
#include "storage.h"
#include "trace.h"

namespace {

// Every node has room for at least this much text; longer lines get a node of their size.
constexpr size_t kMinNodeText = 512;

// A fixed list keeps the result independent of the locale and, unlike isspace, is defined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The parts of a line as they go into its node.
struct LineParts {
  // The three views point into the text that was split, so they are valid only while that text is
  // unchanged; make_node copies them.
  std::string_view key;
  std::string_view value;
  std::string_view comment;
  // Tells "Key=", whose value is empty, from "Key", whose value is null; the two are written back
  // differently.
  bool has_value = false;
  bool has_comment = false;
};

// The line must contain a colon, as xusGetLineType ensures for a header. Everything behind the
// colon is kept untrimmed as the comment, so "Log:  # main" gives the key "Log" and the comment "
// # main".
LineParts split_header(std::string_view line) {
  LineParts p;
  size_t colon = line.find(':');
  p.key = trim(line.substr(0, colon));
  if (colon + 1 < line.size()) {
    p.comment = line.substr(colon + 1);
    p.has_comment = true;
  }
  return p;
}

LineParts split_key(std::string_view line) {
  LineParts p;
  size_t cut = line.find('#');
  if (cut == std::string_view::npos) cut = line.find(';');
  std::string_view body = line;
  if (cut != std::string_view::npos) {
    // The blanks in front of the comment sign go with the comment, which keeps its spacing when
    // written back: "Port=1414   # tcp" gives the value "1414" and the comment "   # tcp".
    size_t start = cut;
    while (start > 0 && is_space(line[start - 1])) --start;
    p.comment = line.substr(start);
    p.has_comment = true;
    body = line.substr(0, start);
  }
  size_t eq = body.find('=');
  if (eq == std::string_view::npos) {
    p.key = trim(body);
  } else {
    // The first '=' divides the line, so "Args=a=b" has the key "Args" and the value "a=b".
    p.key = trim(body.substr(0, eq));
    p.value = trim(body.substr(eq + 1));
    p.has_value = true;
  }
  return p;
}

// Puts the node and its texts into one block, the texts right behind the struct. One free releases
// everything, and key, value and comment must never be freed on their own. The 3 added to the size
// is for the terminating NULs.
xcsStanzaLine* make_node(const LineParts& p, uint32_t kind) {
  size_t text = p.key.size() + p.value.size() + p.comment.size() + 3;
  if (text < kMinNodeText) text = kMinNodeText;
  void* mem = nullptr;
  const uint32_t length = uint32_t(sizeof(xcsStanzaLine) + text);
  if (xcsGetMem(xk::fn::xusAddStanzaLineList, length, 0, &mem) != 0 || !mem) return nullptr;
  auto* node = static_cast<xcsStanzaLine*>(mem);
  std::memset(node, 0, sizeof(*node));
  char* out = reinterpret_cast<char*>(node + 1);
  auto put = [&out](std::string_view s) {
    char* start = out;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    out += s.size() + 1;
    return start;
  };
  node->key = put(p.key);
  if (p.has_value) node->value = put(p.value);
  if (p.has_comment) node->comment = put(p.comment);
  node->kind = kind;
  return node;
}

// Reads one line of at most xcsSTANZA_LINE_MAX characters without its line feed; false at the
// end of the file with nothing read.
bool read_line(FILE* f, std::string& line) {
  line.clear();
  int c = 0;
  while (line.size() < xcsSTANZA_LINE_MAX && (c = getc(f)) != EOF && c != '\n') line.push_back(char(c));
  if (line.size() == xcsSTANZA_LINE_MAX) {
    c = getc(f);  // a line feed right at the limit still ends this line
    if (c != '\n' && c != EOF) ungetc(c, f);
    return true;
  }
  // An empty line counts as read, and so does a last line that has no line feed.
  return c == '\n' || !line.empty();
}

void report_stream_failure(xk::XkFunction function, const char* fileLabel, FILE* f, int err,
                           const char* errnoLabel, const char* textLabel) {
  xcsDumpList* dump = nullptr;
  const char* text = strerror(err);
  xcsBuildDumpPtr(&dump, 1, fileLabel, &f, sizeof(f));
  xcsBuildDumpPtr(&dump, 2, errnoLabel, &err, sizeof(err));
  xcsBuildDumpPtr(&dump, 2, textLabel, text, uint16_t(strlen(text)));
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(err), 0, nullptr, nullptr, nullptr};
  xcsPVDR(function, 1, xecF_E_UNEXPECTED_SYSTEM_RC, inserts, dump, 0);
}

}  // namespace

namespace xk {

// The texts are taken as given, without trimming or looking for a comment sign. The node comes
// back unlinked.
xcsStanzaLine* newKeyLine(const char* key, const char* value) {
  LineParts p;
  p.key = key;
  if (value) {
    p.value = value;
    p.has_value = true;
  }
  return make_node(p, xcsLINE_KEY);
}

void freeLineList(xcsStanzaLine* first) {
  while (first) {
    xcsStanzaLine* next = first->next;
    xusDelStanzaLineList(first);
    first = next;
  }
}

}  // namespace xk

extern "C" {

// The first deciding character wins: "Path=a:b" is a key line because '=' comes before ':', "#
// a=b" is a comment, and "Trace # on" is a key line without a value. A blank line counts as a
// comment, so it survives an update.
uint32_t xusGetLineType(const char* line) {
  xk::FunctionTrace trace(xk::fn::xusGetLineType);
  bool text_before = false;
  for (const char* p = line; *p; ++p) {
    switch (*p) {
      case ':': return xcsLINE_HEADER;
      case '=': return xcsLINE_KEY;
      case '#':
      case ';': return text_before ? xcsLINE_KEY : xcsLINE_COMMENT;
      default:
        if (!is_space(*p)) text_before = true;
    }
  }
  return text_before ? xcsLINE_KEY : xcsLINE_COMMENT;
}

// Links nothing: the caller sets the line number and next.
xcsStanzaLine* xusAddStanzaLineList(char* line, uint32_t kind) {
  std::string_view text(line);
  if (kind == xcsLINE_HEADER) return make_node(split_header(text), kind);
  if (kind == xcsLINE_KEY) return make_node(split_key(text), kind);
  LineParts whole;
  whole.key = text;
  return make_node(whole, kind);
}

void xusDelStanzaLineList(xcsStanzaLine* line) {
  if (line) xcsFreeMem(xk::component::kCommonServicesOverflow, line);
}

// Collects lines until the header of the following stanza, then moves the file back behind the
// last key line, or behind the header if there was none. Comments in front of the next header are
// thus read again as the start of its list. At the end of the file trailing comments stay in the
// list, so last need not be its final node.
xecReturnCode xusReadSingleStanza(FILE* file, xcsStanzaLine** first, xcsStanzaLine** header,
                                  xcsStanzaLine** last, uint32_t* lineCounter) {
  xk::FunctionTrace trace(xk::fn::xusReadSingleStanza);
  *first = *header = *last = nullptr;
  xcsStanzaLine* tail = nullptr;
  xcsStanzaLine* last_key = nullptr;
  fpos_t after_last_key;
  bool have_position = false;
  std::string line;
  auto fail = [&] {
    xk::freeLineList(*first);
    *first = *header = *last = nullptr;
    return trace.exit(xecU_E_INI_FILE_ERROR);
  };
  while (true) {
    if (!read_line(file, line)) {
      *last = last_key ? last_key : *header ? *header : tail;
      return trace.exit(2);
    }
    uint32_t kind = xusGetLineType(line.c_str());
    if (kind == xcsLINE_HEADER && *header) {
      // The next stanza starts: hand back its header and the comments in front of it.
      if (have_position && fsetpos(file, &after_last_key) != 0) {
        report_stream_failure(xk::fn::xusReadSingleStanza, "Fileptr  passed to fsetpos", file,
                              errno, "errno from fsetpos", "strerror from fsetpos");
        return fail();
      }
      xcsStanzaLine* keep_to = last_key ? last_key : *header;
      // Lines to be read again must get the same numbers again. With "A:", "x=1", "# b" and "B:",
      // the counter is 4 when "B:" is met; one dropped comment takes it back to 3.
      uint32_t dropped = 0;
      for (xcsStanzaLine* n = keep_to->next; n; n = n->next) ++dropped;
      xk::freeLineList(keep_to->next);
      keep_to->next = nullptr;
      *lineCounter -= dropped;
      *last = keep_to;
      return trace.exit(0);
    }
    xcsStanzaLine* node = xusAddStanzaLineList(line.data(), kind);
    if (!node) return fail();
    node->lineNumber = (*lineCounter)++;
    if (tail) tail->next = node; else *first = node;
    tail = node;
    if (kind == xcsLINE_HEADER) {
      *header = node;
    } else if (kind == xcsLINE_KEY && *header) {
      last_key = node;
    }
    // Comments do not move the saved position, since it is not yet known which stanza they belong
    // to.
    if (*header && kind != xcsLINE_COMMENT) {
      have_position = fgetpos(file, &after_last_key) == 0;
      if (!have_position) {
        report_stream_failure(xk::fn::xusReadSingleStanza, "Fileptr  passed to fsetpos", file,
                              errno, "errno from fsetpos", "strerror from fsetpos");
        return fail();
      }
    }
  }
}

xecReturnCode xusWriteSingleStanza(FILE* file, xcsStanzaLine* first) {
  xk::FunctionTrace trace(xk::fn::xusWriteSingleStanza);
  std::string out;
  // Key lines come out in one form: "Port = 1414  # tcp" is written as "   Port=1414  # tcp".
  // Comment lines go out unchanged.
  for (xcsStanzaLine* n = first; n; n = n->next) {
    out.clear();
    if (n->kind == xcsLINE_HEADER) {
      out.append(n->key).push_back(':');
      if (n->comment) out.append(n->comment);
    } else if (n->kind == xcsLINE_KEY) {
      out.append("   ").append(n->key);
      if (n->value) out.append("=").append(n->value);
      if (n->comment) out.append(n->comment);
    } else {
      out.append(n->key);
    }
    out.push_back('\n');
    // Success may only mean that the text is buffered; a full disk can show up as late as the
    // flush in xufTruncateFile.
    if (fputs(out.c_str(), file) == EOF) {
      report_stream_failure(xk::fn::xusWriteSingleStanza, "Fileptr  passed to fputs", file, errno,
                            "errno from fputs", "strerror from fputs");
      return trace.exit(xecU_E_INI_FILE_ERROR);
    }
  }
  return trace.exit(0);
}

}  // extern "C"
