// The natives under a real virtual machine (java -Xcheck:jni) against a running queue manager:
// the Java driver checks each result itself and prints PASS or FAIL per check; these cases
// check its exit status, its output and that the virtual machine complained of nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "java_run.h"
#include "qmgr_fixture.h"

namespace {

using jvmtest::ClassPath;
using jvmtest::JavaDriver;
using qmtest::xkqm;

// A queue whose name fills the whole 48-byte field.
constexpr const char* kLongName = "Q23456789012345678901234567890123456789012345678";

class JavaSessionTest : public qmtest::QmgrTest {
 protected:
  void SetUp() override {
    QmgrTest::SetUp();
    for (const char* q : {"JQ.A", "JQ.B", "JQ.C", kLongName})
      ASSERT_EQ(0, xkqm(std::string("define QM1 local ") + q));
  }

  // Runs the driver to its end: exit 0, "DONE", no FAIL line and no complaint of the JVM.
  static std::string runClean(const std::vector<std::string>& args,
                              ClassPath path = ClassPath::normal, const std::string& variant = "") {
    JavaDriver java(args, path, variant);
    int status = java.finish();
    const std::string& out = java.output();
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("\nDONE\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("FAIL")) << out;
    EXPECT_FALSE(jvmtest::jvmComplained(out)) << out;
    return out;
  }
};

TEST_F(JavaSessionTest, EachNativeAgainstTheQueueManager) {
  std::string out = runClean({"calls"});
  for (const char* line : {"PASS get of 10 bytes of 100", "PASS get gives the whole length",
                           "PASS begin", "PASS put1 leaves its codes untouched", "PASS disconnect"})
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
}

TEST_F(JavaSessionTest, DistributionListWithResponseAndPutMessageRecords) {
  std::string out = runClean({"distlist"});
  for (const char* line : {"PASS open a list of three", "PASS put with records of mask 1",
                           "PASS put with records of mask 8", "PASS put with records of mask 31",
                           "PASS mask 8 carries each record's feedback",
                           "PASS a version-1 descriptor ignores the record arrays"})
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
}

TEST_F(JavaSessionTest, TraceEntryExitAndCodesOnlyWhileOn) {
  std::string out = runClean({"trace"});
  EXPECT_NE(std::string::npos, out.find("PASS trace off: nothing")) << out;
}

TEST_F(JavaSessionTest, HostileLengthsAndCountsFailBeforeTheCall) {
  std::string out = runClean({"hostile"});
  EXPECT_NE(std::string::npos, out.find("PASS nothing was put")) << out;
  EXPECT_NE(std::string::npos, out.find("PASS get length 2147483647 array 10")) << out;
}

struct BrokenCase {
  const char* variant;  // "" with no trace class
  const char* call;
  const char* logged;   // what the internal-exception class was told
};

class BrokenJavaClassTest : public JavaSessionTest,
                            public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenJavaClassTest, GivesUnexpectedErrorAfterTellingItsLocation) {
  const BrokenCase& c = GetParam();
  std::string variant = c.variant;
  std::string out = runClean({"broken", c.call},
                             variant.empty() ? ClassPath::withoutTrace : ClassPath::normal, variant);
  EXPECT_NE(std::string::npos, out.find(std::string("LOGGED [") + c.logged)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BrokenJavaClassTest,
    ::testing::Values(BrokenCase{"md-missing-field", "put", "103 priority"},
                      BrokenCase{"md-missing-field", "get", "103 priority"},
                      BrokenCase{"gmo-wrong-type", "get", "103 waitInterval"},
                      BrokenCase{"gmo-missing-method", "get", "104 getVersion"},
                      BrokenCase{"", "connect", "102 com/vyr/xkservices/Trace"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
      std::string name = std::string(*info.param.variant ? info.param.variant : "no-trace-class") +
                         "_" + info.param.call;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST_F(JavaSessionTest, EightThreadsPutAndGetExactTotalsWithOneTraceSetUp) {
  runClean({"threads"});
  qmtest::Conn conn;
  int32_t hobj = conn.open("SYSTEM.DEFAULT.LOCAL.QUEUE", XKOO_INQUIRE);
  EXPECT_EQ(0, conn.inqInt(hobj, XKIA_CURRENT_Q_DEPTH));
}

TEST_F(JavaSessionTest, KilledVirtualMachineLeavesNoneOfItsUncommittedPuts) {
  JavaDriver java({"uow"});
  ASSERT_TRUE(java.readUntil("READY")) << java.output();
  java.kill9();
  EXPECT_EQ(128 + SIGKILL, java.finish());
  EXPECT_FALSE(jvmtest::jvmComplained(java.output())) << java.output();
  qmtest::Conn conn;
  int32_t hobj = conn.open("SYSTEM.DEFAULT.LOCAL.QUEUE", XKOO_INPUT_SHARED | XKOO_INQUIRE);
  // The daemon backs the unit out once it sees the connection end.
  for (int i = 0; i < 100 && conn.inqInt(hobj, XKIA_CURRENT_Q_DEPTH) != 0; ++i) ::usleep(50000);
  std::string text;
  qmtest::Rc rc = conn.get(hobj, text);
  EXPECT_EQ((qmtest::Rc{XKCC_FAILED, XKRC_NO_MSG_AVAILABLE}), rc) << text;
}

}  // namespace
