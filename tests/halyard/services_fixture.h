// The gateway's services started afresh for each case, in a directory of its own below the data
// root, with the environment variables the layer reads.
#ifndef WZN_TESTS_SERVICES_FIXTURE_H
#define WZN_TESTS_SERVICES_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "pjt_codes.h"
#include "pjt_control.h"
#include "wznxcs.h"
#include "xk_config.h"

namespace wzntest {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Times of day, ctime texts and the build date become fixed marks of the same width, so files
// compare with golden text.
inline std::string masked(const std::string& text) {
  static const std::regex clock("^[0-9]{2}:[0-9]{2}:[0-9]{2}$", std::regex::multiline);
  static const std::regex ctime("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}");
  static const std::regex build("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}");
  std::string out = std::regex_replace(text, clock, "hh:mm:ss");
  out = std::regex_replace(out, ctime, "Www Mmm dd hh:mm:ss yyyy");
  return std::regex_replace(out, build, "Mmm dd yyyy");
}

inline std::string pidText() {
  char text[16];
  snprintf(text, sizeof text, "%5.5d", int(pjt::normalisedPid()));
  return text;
}

// The stand-in's CCSID table and conversion tables.
constexpr const char* kTables = XK_DATA_ROOT "/conv/table";

// Makes a directory of its own below the data root the working directory and clears the
// environment variables the layer reads; the directory, or an empty text when it failed.
inline std::string enterCaseDirectory() {
  std::string dir = XK_DATA_ROOT "/wzn-case";
  mkdir(dir.c_str(), 0700);
  if (chdir(dir.c_str()) != 0) return "";
  for (const char* v : {"WZN_TRACE", "WZN_PATH", "NLSPATH", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"})
    unsetenv(v);
  setenv("LANG", "C", 1);
  setenv("WZN_XLAT_PATH", kTables, 1);
  return dir;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = enterCaseDirectory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { pjtTermCommonServices(); }

  // Starts with trace on, the trace file in the case's directory.
  void startTracing() {
    setenv("WZN_TRACE", "", 1);
    setenv("WZN_PATH", dir_.c_str(), 1);
    ASSERT_EQ(InitCommonServices("WZN"), 0);
  }
  std::string traceFile() const { return dir_ + "/WZN" + pidText() + ".TRC"; }
  std::string reportFile() const { return dir_ + "/WZN" + pidText() + ".FDC"; }
  // The trace written after the start's own records.
  std::string traceAfterStart() const {
    std::string t = readFile(traceFile());
    size_t at = t.find("BuildDate ");
    return at == std::string::npos ? t : t.substr(t.find('\n', at) + 1);
  }

  std::string dir_;
};

inline pjtInserts noInserts() { return pjtInserts{0, 0, {{850, nullptr}, {850, nullptr}, {850, nullptr}}}; }

inline pjtInserts inserts(int32_t n1, int32_t n2, const char* t1 = nullptr, const char* t2 = nullptr,
                          const char* t3 = nullptr) {
  return pjtInserts{n1, n2, {{850, t1}, {850, t2}, {850, t3}}};
}

// A catalogue message as the gateway writes it, with two numbers and a text as inserts.
inline std::string catalogueText(uint32_t id, int32_t cc, int32_t rc, const char* type) {
  char text[2000] = "";
  wznxGetMessage(id, 0, inserts(cc, rc, type), 0, text, sizeof text, nullptr, 0, nullptr, 0);
  return text;
}

}  // namespace wzntest

#endif
