// The record loop of the formatter on hand-made files, and dspxktrc as a program: its options,
// its messages and exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "command_fixture.h"
#include "format_fixture.h"
#include "xk_config.h"

namespace xktest {
namespace {

using Args = std::vector<std::string>;

// Runs the formatter in two ways. The Formatter tests call it in this process through formatWith()
// on records built in memory and compare the whole text. The Dspxktrc tests write a template and a
// trace file below the data root, start the program and look at its exit code, standard error and
// output. Both use these two entries, so a 30d record prints "flow" and a 30e record "event".
const char* kEntries = "30d 1.0 L=APPL \"flow\"\n30e 1.0 L=APPL \"event\"\n";

// The first record is a hook word and 28 data bytes, 32 in all, so the 8 zero bytes begin at
// offset 20 hexadecimal.
TEST(Formatter, SkippedWordsAreCountedAndReported) {
  Bytes file = record(0x30D, Bytes(28)) + Bytes(8, 0) + eventRecord({});
  Formatted f = formatWith(kEntries, file, noHeader());
  EXPECT_EQ(f.text,
            "\n30d     flow\n!!! 8 bytes skipped in trace formatter round about offset 00000020\n"
            "\n30e     event\n");
}

TEST(Formatter, OnlyTheListedIdentifiers) {
  Bytes file = record(0x30D, Bytes(28)) + eventRecord({});
  for (const char* list : {"30e", "30E"}) {
    xk::tfmt::FormatOptions o = noHeader();
    o.filtered = true;
    o.identifiers = list;
    // The identifiers are lowered before the call, so the formatter gets "30e" in both rounds.
    for (char& c : o.identifiers) c = char(tolower(c));
    EXPECT_EQ(formatWith(kEntries, file, o).text, "\n30e     event\n") << list;
  }
}

TEST(Formatter, HeaderLines) {
  xk::tfmt::FormatOptions o;
  EXPECT_EQ(formatWith(kEntries, {}, o).text,
            "ID     ELAPSED_MICROSEC DELTA_MICROSEC  APPL    SYSCALL KERNEL  INTERRUPT\n\n");
  o.secondsAndMicroseconds = true;
  EXPECT_EQ(formatWith(kEntries, {}, o).text,
            "ID     TIME_IN_SECS     MICROSEC        APPL    SYSCALL KERNEL  INTERRUPT\n\n");
}

// Entry 123 fits neither record, so nothing follows the header, not even the blank line that an
// empty trace gets. An entry 007 changes that: it serves a record that has no entry of its own.
TEST(Formatter, WithoutMatchingEntriesTheOutputEndsAfterTheHeader) {
  Formatted f = formatWith("123 1.0 \"x\"\n", eventRecord({}) + eventRecord({}), {});
  EXPECT_EQ(f.text, "ID     ELAPSED_MICROSEC DELTA_MICROSEC  APPL    SYSCALL KERNEL  INTERRUPT\n");
  Formatted fallback = formatWith("007 1.0 L=APPL \"other\"\n", eventRecord({}), noHeader());
  EXPECT_EQ(fallback.text, "\n30e     other\n") << "the record's identifier leads the line";
}

TEST(Formatter, RecordCutShortEndsTheOutput) {
  Bytes second = eventRecord({1, 2, 3, 4});
  // The whole record is 20 bytes, 4 of hook word and 16 of data; with 18 left it must not be
  // printed even in part.
  second.resize(second.size() - 2);
  Formatted f = formatWith(kEntries, eventRecord({}) + second, noHeader());
  EXPECT_EQ(f.text, "\n30e     event\n");
}

TEST(Formatter, EventRecordEndsOneByteEarly) {
  // The loop asks for ten bytes and the payload has three, so neither the bar nor the data pointer
  // after the loop is printed.
  Formatted f = formatWith("30e 1.0 L=APPL G16 {{ $c = 10 }} LOOP $c { U1 } \"|\" $DATAPOINTER%D4\n",
                           eventRecord({1, 2, 3}), noHeader());
  EXPECT_EQ(f.text, "\n30e     123\n") << "the loop and the entry end at the end marker";
}

class Dspxktrc : public CommandTest {
 protected:
  std::string dir = XK_DATA_ROOT "/fmt";
  void SetUp() override {
    CommandTest::SetUp();
    mkdir(dir.c_str(), 0770);
    write(dir + "/ok.fmt", kEntries);
    // The same two records as in the in-process tests, so the expected lines can be compared with
    // theirs.
    Bytes trace = record(0x30D, Bytes(28)) + eventRecord({});
    std::ofstream(dir + "/t.trc", std::ios::binary)
        .write(reinterpret_cast<const char*>(trace.data()), std::streamsize(trace.size()));
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Dspxktrc, FormatsToStandardOutputOrTheOutputFile) {
  RunResult r = runProgram("dspxktrc", {"-t", dir + "/ok.fmt", "-h", dir + "/t.trc"}, dir + "/out");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read(dir + "/out"), "\n30d     flow\n30e     event\n");
  r = runProgram("dspxktrc", {"-t", dir + "/ok.fmt", "-o", dir + "/o2", dir + "/t.trc"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(read(dir + "/o2").substr(0, 3), "ID ");
}

TEST_F(Dspxktrc, TemplateErrorsAreReportedAndEndNonZero) {
  write(dir + "/bad.fmt", "30e 1.0 \"ok\"\n30d 1.0 `\n007 1.0\n");
  for (Args args : {Args{"-c", "-t", dir + "/bad.fmt"}, Args{"-t", dir + "/bad.fmt", dir + "/t.trc"}}) {
    RunResult r = runProgram("dspxktrc", args, dir + "/out");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("bad.fmt:2:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.fmt:4:"), std::string::npos) << r.err;
    // read() also gives an empty string for a file that does not exist.
    EXPECT_EQ(read(dir + "/out"), "") << "no output from a template with errors";
  }
  RunResult ok = runProgram("dspxktrc", {"-c", "-t", dir + "/ok.fmt"});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.err, "");
}

TEST_F(Dspxktrc, DefaultTemplateReadsWithoutErrors) {
  RunResult r = runProgram("dspxktrc", {"-c"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(Dspxktrc, RefusedCommandLines) {
  const std::pair<Args, const char*> cases[] = {
      {{}, "VDX7965"},
      {{dir + "/t.trc", "extra"}, "VDX7965"},
      {{"-q", dir + "/t.trc"}, "Usage: dspxktrc"},
      {{"?"}, "Usage: dspxktrc"},
      {{"-t", dir + "/none.fmt", dir + "/t.trc"}, "'-t'"},
      {{"-t", dir + "/ok.fmt", dir + "/none.trc"}, "none.trc"},
      {{"-t", dir + "/ok.fmt", "-o", dir + "/no/such/dir", dir + "/t.trc"}, "'-o'"},
  };
  for (const auto& [args, message] : cases) {
    RunResult r = runProgram("dspxktrc", args);
    EXPECT_NE(r.err.find(message), std::string::npos) << message << ": " << r.err;
    // Asking for help with a lone "?" succeeds with 0; the other command lines here end with 71.
    int expected = args.size() == 1 && args[0] == "?" ? 0 : 71;
    EXPECT_EQ(r.exitCode, expected) << message;
  }
  RunResult none = runProgram("dspxktrc", {});
  // With no arguments both texts are written, and the message has to come before the usage.
  EXPECT_LT(none.err.find("VDX7965"), none.err.find("Usage: dspxktrc"));
}

TEST_F(Dspxktrc, AStoppedRunEndsNonZero) {
  // A call of an undefined macro passes the reader and stops the run only when a 30d record
  // reaches it, here the first one.
  write(dir + "/stop.fmt", "30d 1.0 missing ( )\n");
  RunResult r = runProgram("dspxktrc", {"-t", dir + "/stop.fmt", dir + "/t.trc"}, dir + "/out");
  EXPECT_EQ(r.exitCode, 71);
}

}  // namespace
}  // namespace xktest
