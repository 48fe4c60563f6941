// A program traced through the real facility (strxktrc -e), its records formatted by dspxktrc
// with the default template: the output, with the time, process and thread columns
// normalised, is the golden file, with and without -z and -h; a record cut short at the end
// of the file ends the output.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "command_fixture.h"
#include "xk_config.h"

namespace xktest {
namespace {

using Bytes = std::vector<uint8_t>;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The records from the writer's marker text on, and the first half of a copy of the last one.
std::string fromMarker(const std::string& file) {
  size_t at = 0, marker = std::string::npos, last = 0;
  while (at + 4 <= file.size()) {
    uint32_t word;
    memcpy(&word, file.data() + at, 4);
    size_t size = ((word & 0xFFFF) + 8 + 3) / 4 * 4;
    if (marker == std::string::npos &&
        file.compare(at + 16, 21, "golden records follow") == 0)
      marker = at;
    last = at;
    at += size;
  }
  if (marker == std::string::npos) return "";
  std::string tail = file.substr(last);
  return file.substr(marker) + tail.substr(0, tail.size() / 2);
}

std::string normalised(const std::string& text) {
  static const std::regex times(R"(^(30[de]     )\d+ +\d+ *)", std::regex::multiline);
  static const std::regex ids(R"(pid \d+ tid \d+)");
  return std::regex_replace(std::regex_replace(text, times, "$1<time> "), ids, "pid <p> tid <t>");
}

class Golden : public CommandTest {};

TEST_F(Golden, TracedProgramFormatsWithTheDefaultTemplate) {
  ASSERT_EQ(runProgram("strxktrc", {"-e"}).exitCode, 0);
  RunResult writer = runExecutable(TRACE_WRITER, {});
  ASSERT_EQ(writer.exitCode, 0) << writer.err;
  ASSERT_EQ(runProgram("endxktrc", {"-e"}).exitCode, 0);
  std::string records =
      fromMarker(readAll(XK_DATA_ROOT "/trace/VDX" + std::to_string(writer.pid) + ".TRC"));
  ASSERT_FALSE(records.empty());
  std::string trace = XK_DATA_ROOT "/golden.trc", out = XK_DATA_ROOT "/golden.out";
  std::ofstream(trace, std::ios::binary) << records;
  std::string golden = readAll(GOLDEN_DIR "/dspxktrc_default.golden");
  const std::pair<std::vector<std::string>, const char*> runs[] = {
      {{trace}, "ID     ELAPSED_MICROSEC"},
      {{"-z", trace}, "ID     TIME_IN_SECS"},
      {{"-h", trace}, nullptr},
      {{"-z", "-h", trace}, nullptr},
  };
  for (const auto& [args, header] : runs) {
    RunResult r = runProgram("dspxktrc", args, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string text = readAll(out);
    if (header != nullptr) {
      ASSERT_EQ(text.compare(0, strlen(header), header), 0) << text.substr(0, 80);
      text = text.substr(text.find('\n') + 1);
    }
    // A changed template changes the golden file: the output is left beside the build to
    // review and copy.
    if (normalised(text) != golden) std::ofstream("/tmp/dspxktrc_default.actual") << normalised(text);
    EXPECT_EQ(normalised(text), golden) << args[0];
  }
}

}  // namespace
}  // namespace xktest
