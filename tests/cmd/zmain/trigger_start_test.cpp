// Starting the application of a trigger message: the character form reaches it byte for
// byte as its first argument, the identifier and environment data stay shell text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "trigger_start.h"

namespace xk::tmc {
namespace {

// Builds trigger messages from blank-padded fields, starts applications with them and reads back
// the arguments they received. trigger fills a message, formOf turns it into the character form,
// and StartTest::start passes the form and the trimmed texts to startApplication. The started
// helper writes its arguments to the file named by RECORD_ARGS_FILE, which recorded splits again.
// The later tests call the message check, the argument parser and the program name rule directly,
// without starting a program.
template <size_t N>
void setField(char (&field)[N], const std::string& value) {
  // Blanks go in first and the text over them, so a short value ends in blanks, a long one is cut
  // at N, and no NUL is added in either case.
  std::memset(field, ' ', N);
  std::memcpy(field, value.data(), std::min(N, value.size()));
}

XKTM trigger(const std::string& applicationId, const std::string& environmentData,
             const std::string& triggerData, const std::string& userData) {
  XKTM t;
  std::memcpy(t.eyeCatcher, XKTM_STRUC_ID, 4);
  t.version = XKTM_VERSION_1;
  setField(t.queueName, "APP.Q");
  setField(t.processName, "PROC");
  setField(t.triggerData, triggerData);
  t.applicationType = 6;
  setField(t.applicationId, applicationId);
  setField(t.environmentData, environmentData);
  setField(t.userData, userData);
  return t;
}

XKTMC2 formOf(const XKTM& t) {
  char qm[XK_Q_MGR_NAME_LENGTH];
  setField(qm, "QM1");
  return characterForm(t, qm);
}

class StartTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so record_ can be built from dir_ only after it.
    dir_ = testing::TempDir() + "tmcXXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    record_ = dir_ + "/args";
    ::setenv("RECORD_ARGS_FILE", record_.c_str(), 1);
    ::unsetenv("RECORD_ARGS_EXIT");
    out_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(out_);
    // The record goes first because rmdir removes only an empty directory; it may not exist when
    // no helper ran.
    std::remove(record_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Splits at the NUL that must end each argument: "word\0two\0" gives ends 4 and 8, and start 9
  // equals the size and stops the loop. A missing file gives an empty list.
  std::vector<std::string> recorded() const {
    std::ifstream in(record_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> args;
    std::string all = s.str();
    for (size_t start = 0; start < all.size();) {
      const size_t end = all.find('\0', start);
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }
  // The type that decides the start is the parameter; the message itself keeps type 6.
  int32_t start(const XKTM& t, int32_t type = 6) {
    return startApplication(type, trimmed(t.applicationId, sizeof t.applicationId), formOf(t),
                            trimmed(t.environmentData, sizeof t.environmentData), out_);
  }
  std::string dir_, record_;
  FILE* out_ = nullptr;
};

TEST_F(StartTest, FormReachesTheProgramByteForByte) {
  // Both data fields hold quotes, $, backslashes and command substitutions, which a shell would
  // change if the form were pasted into the command text.
  const XKTM t = trigger(RECORD_ARGS, "", "it's \"quoted\" $HOME `x` \\n", "a\\b 'c' $(id) \"d\"");
  ASSERT_EQ(start(t), 0);
  const XKTMC2 form = formOf(t);
  const std::vector<std::string> args = recorded();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].size(), size_t(XKTMC2_LENGTH));
  EXPECT_EQ(args[0], std::string(reinterpret_cast<const char*>(&form), sizeof form));
  EXPECT_EQ(args[0].substr(0, 8), "TMC    2");
  EXPECT_EQ(args[0].substr(168, 4), "    ");
  EXPECT_EQ(args[0].substr(684, 3), "QM1");
}

TEST_F(StartTest, EnvironmentDataStaysShellText) {
  const XKTM t = trigger(RECORD_ARGS, "  word two   ", "", "");
  ASSERT_EQ(start(t), 0);
  const std::vector<std::string> args = recorded();
  // The form comes first, then the two words the shell makes of the environment data.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "word");
  EXPECT_EQ(args[2], "two");
}

TEST_F(StartTest, CommandTextKeepsLeadingBlanksOfTheEnvironmentData) {
  // Only trailing blanks are trimmed: one separating blank and the two leading ones make three
  // before "word". The form is the positional parameter $1, not part of the text.
  EXPECT_EQ(commandText("prog", trimmed("  word   ", 9)), "prog \"$1\"   word");
}

TEST_F(StartTest, ApplicationsThatDidNotStartGive265) {
  EXPECT_EQ(start(trigger(dir_ + "/missing", "", "", "")), kApplCannotBeStarted);       // 127
  EXPECT_EQ(start(trigger(dir_, "", "", "")), kApplCannotBeStarted);                    // 126
  // $$ is the shell's own process id, so the shell dies by a signal; the colon takes the form that
  // is appended as an argument.
  EXPECT_EQ(start(trigger("kill -9 $$; :", "", "", "")), kApplCannotBeStarted);         // signal
  ::setenv("RECORD_ARGS_EXIT", "1", 1);
  EXPECT_EQ(start(trigger(RECORD_ARGS, "", "", "")), 0);  // it started; its own failure is its own
}

TEST_F(StartTest, OnlyUnixAndWindowsTypesStart) {
  EXPECT_EQ(start(trigger(RECORD_ARGS, "", "", ""), 9), 0);
  EXPECT_EQ(start(trigger(RECORD_ARGS, "", "", ""), 3), kApplTypeError);
}

TEST(TriggerMessage, ChecksLengthEyeCatcherAndVersion) {
  XKTM t = trigger("prog", "", "", "");
  // bytes points into t, so each later change to t is seen by the next check.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
  EXPECT_EQ(checkTriggerMessage(bytes, XKTM_LENGTH_1), 0);
  EXPECT_EQ(checkTriggerMessage(bytes, XKTM_LENGTH_1 - 1), kTriggerMessageError);
  t.version = 2;
  EXPECT_EQ(checkTriggerMessage(bytes, XKTM_LENGTH_1), kTriggerMessageError);
  // The version is put right again so that the eye catcher is the only thing wrong in the last
  // check.
  t.version = 1;
  std::memcpy(t.eyeCatcher, "TMC ", 4);
  EXPECT_EQ(checkTriggerMessage(bytes, XKTM_LENGTH_1), kTriggerMessageError);
}

struct ArgumentCase {
  std::vector<const char*> args;
  bool usage;
  const char* queueManager;
  const char* queue;
};

class ArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentsTest, Parses) {
  // Built as main receives it: the closing null pointer is in the vector but not in the count,
  // hence size() - 1.
  std::vector<char*> argv{const_cast<char*>("runxktmc")};
  for (const char* a : GetParam().args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  const Arguments a = parseArguments(int(argv.size() - 1), argv.data());
  EXPECT_EQ(a.usageError, GetParam().usage);
  if (!GetParam().usage) {
    EXPECT_EQ(a.queueManager, GetParam().queueManager);
    EXPECT_EQ(a.initiationQueue, GetParam().queue);
  }
}

// The longest accepted name and the first one refused. The table keeps their c_str() pointers, so
// they must be defined before it.
const std::string k48(48, 'Q'), k49(49, 'Q');
const ArgumentCase kArgumentCases[] = {
    {{}, false, "", "SYSTEM.DEFAULT.INITIATION.QUEUE"},
    {{"-m", "QM1", "-q", "INIT"}, false, "QM1", "INIT"},
    {{"-mQM1", "-qINIT"}, false, "QM1", "INIT"},
    {{"-m", k48.c_str()}, false, k48.c_str(), "SYSTEM.DEFAULT.INITIATION.QUEUE"},
    {{"-m", k49.c_str()}, true, "", ""},
    {{"-q", k49.c_str()}, true, "", ""},
    {{"-m", "-q"}, true, "", ""},
    {{"-m"}, true, "", ""},
    {{"stray"}, true, "", ""},
    {{"-x", "v"}, true, "", ""},
    {{"?"}, true, "", ""},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentsTest, testing::ValuesIn(kArgumentCases));

TEST(ProgramName, FromArgv0) {
  EXPECT_EQ(programName("/opt/gzr/bin/runxktmc"), "RUNXKTMC");
  // The trailing 2 is dropped as well as the case folded, whereas myMonitor keeps its case and an
  // unmatched long name is cut to 27 characters.
  EXPECT_EQ(programName("./RunXkTrm2"), "RUNXKTRM");
  EXPECT_EQ(programName("/x/myMonitor"), "myMonitor");
  EXPECT_EQ(programName("/x/" + std::string(30, 'a')), std::string(27, 'a'));
  EXPECT_EQ(programName("monitor"), "MONITOR");
}

}  // namespace
}  // namespace xk::tmc
