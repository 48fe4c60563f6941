// dspxktrc: formats a binary trace file with a template file.
#include <stdio.h>
#include <string.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "command_frame.h"
#include "option_parser.h"
#include "trace_formatter.h"
#include "xk_config.h"

namespace {

using xk::cmd::kBadOption;
using xk::cmd::kNotAnOption;
using xk::cmd::kSyntaxError;
using xk::cmd::showMessage;

constexpr xecReturnCode kRunStopped = 11;
constexpr size_t kBufferSize = 1 << 20;

// An empty file counts as a success with empty text; false means that the file could not be opened
// or that reading broke off.
bool read_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Every error on standard error, with its line and offending text.
bool report_errors(const xk::tfmt::TemplateSet& t, const char* path) {
  for (const xk::tfmt::TemplateError& e : t.errors)
    fprintf(stderr, "%s:%d: %s at '%s'\n", path, e.line, e.message.c_str(), e.text.c_str());
  return !t.errors.empty();
}

xecReturnCode format_trace(int argc, char** argv) {
  const char* templatePath = XK_LIB_DIR "/vdxtrc.fmt";
  const char* outputPath = nullptr;
  bool checkOnly = false;
  xk::tfmt::FormatOptions options;
  optind = 0;
  for (int option; (option = xugGetOpt(argc, argv, "zt:hco:d:?")) != -1;) {
    switch (option) {
      case 'z': options.secondsAndMicroseconds = true; break;
      case 't': templatePath = xugoptarg; break;
      case 'h': options.header = false; break;
      case 'c': checkOnly = true; break;
      case 'o': outputPath = xugoptarg; break;
      case 'd':
        options.filtered = true;
        options.identifiers = xugoptarg;
        // The cast keeps tolower defined for bytes above 127, which would be negative in a signed
        // char.
        for (char& c : options.identifiers) c = char(std::tolower((unsigned char)c));
        break;
      default: return kSyntaxError;
    }
  }
  // Exactly one trace file is required unless the template is only being checked. With two
  // operands the message names the first, with none it carries an empty text.
  if (argc - xugoptind != 1 && !checkOnly) {
    showMessage(kNotAnOption, xugoptind < argc ? argv[xugoptind] : "", argv[0]);
    return kSyntaxError;
  }
  std::string text;
  if (!read_file(templatePath, text)) {
    showMessage(kBadOption, "-t", argv[0]);
    return kSyntaxError;
  }
  // Checking ends before a trace file is opened, so any operand given with -c is ignored.
  if (checkOnly) {
    bool bad = report_errors(xk::tfmt::readTemplate(text), templatePath);
    if (bad) showMessage(kBadOption, "-t", argv[0]);
    return bad ? kBadOption : 0;
  }
  FILE* in = fopen(argv[xugoptind], "rb");
  if (in == nullptr) {
    showMessage(kBadOption, argv[xugoptind], argv[0]);
    return kSyntaxError;
  }
  // The buffer has to be set before the first read; the null pointer leaves its allocation to the
  // library.
  setvbuf(in, nullptr, _IOFBF, kBufferSize);
  xk::tfmt::TemplateSet templates = xk::tfmt::readTemplate(text);
  // Template errors end the run before the output file is opened, because opening it for writing
  // would empty an existing file.
  if (report_errors(templates, templatePath)) {
    fclose(in);
    showMessage(kBadOption, "-t", argv[0]);
    return kBadOption;
  }
  FILE* out = stdout;
  if (outputPath != nullptr && (out = fopen(outputPath, "w")) == nullptr) {
    fclose(in);
    showMessage(kBadOption, "-o", argv[0]);
    return kSyntaxError;
  }
  setvbuf(out, nullptr, _IOFBF, kBufferSize);
  xk::tfmt::RunResult r = xk::tfmt::formatTrace(in, out, templates, options);
  fclose(in);
  // The flush brings out write errors still hidden in the large buffer, such as a full disk.
  bool written = fflush(out) == 0;
  // fclose stands on the left of the && so that the file is closed even when the flush has failed.
  if (out != stdout) written = fclose(out) == 0 && written;
  // A stopped run takes precedence over a write failure in the return code.
  if (r == xk::tfmt::RunResult::RunStopped) return kRunStopped;
  return written ? 0 : 0x20800893u;
}

}  // namespace

int main(int argc, char** argv) {
  return xk::cmd::runCommand({nullptr, 0x5612, format_trace}, argc, argv);
}
