// runxktmc against the stand-in queue manager as a client: the application a trigger message
// names gets the character form byte for byte, unusable trigger messages and applications
// that cannot start are reported and dead-lettered, each failure of the queuing calls gives
// its message and exit code, and a monitor killed before its commit loses no trigger message.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include "monitor_fixture.h"

namespace tmctest {
namespace {

using qmtest::blank48;
using qmtest::xkqm;

// A field of exactly the given width: shorter text is padded with blanks and longer text is cut.
std::string blank(const std::string& s, size_t width) {
  std::string b(width, ' ');
  b.replace(0, std::min(s.size(), width), s.substr(0, width));
  return b;
}

// The copy is limited to the message's size, so a message shorter than the header leaves the
// remaining fields zero instead of reading past its end.
XKDLH headerOf(const std::string& message) {
  XKDLH header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(&header, message.data(), std::min(message.size(), sizeof header));
  return header;
}

// A trigger message as the queue manager writes it, for a program that records its arguments.
XKTM triggerMessage(const std::string& applicationId, int32_t applicationType = XKAT_UNIX) {
  XKTM tm;
  // Blanks come first so that the character fields not set below, such as the environment and user
  // data, are blank and not indeterminate.
  std::memset(&tm, ' ', sizeof tm);
  std::memcpy(tm.eyeCatcher, XKTM_STRUC_ID, 4);
  tm.version = XKTM_VERSION_1;
  std::memcpy(tm.queueName, blank48("APP.Q").data(), 48);
  std::memcpy(tm.processName, blank48("PROC").data(), 48);
  tm.applicationType = applicationType;
  std::memcpy(tm.applicationId, blank(applicationId, sizeof tm.applicationId).data(),
              sizeof tm.applicationId);
  return tm;
}

std::string bytesOf(const XKTM& tm) { return std::string(reinterpret_cast<const char*>(&tm), sizeof tm); }

// Put as the queue manager puts trigger messages, so that the monitor's get converts them.
void putOnInitiationQueue(const std::string& data) {
  qmtest::Conn c;
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, XKFMT_TRIGGER, sizeof md.format);
  // Put outside a unit of work, so the monitor can get the message without a commit here.
  ASSERT_EQ(qmtest::kOk, c.put1(kInitq, data, XKPMO_NO_SYNCPOINT, &md));
}

TEST_F(MonitorTest, StartsTheProcessOfATriggeredQueueWithTheCharacterFormAsItsFirstArgument) {
  // Both texts hold characters a shell would act on: quotes, dollar signs, backquotes and
  // backslashes, with a backslash at the very end of the user data. They must arrive unchanged.
  const std::string triggerData = "t\"rig'$HOME\\n`x`";
  const std::string userData = "u'\"$PATH \\\" ' \\";
  ASSERT_EQ(0, xkqm("define QM1 process PROC " + shellQuoted(std::string("APPL_ID=") + RECORD_ARGS) +
                    " " + shellQuoted("ENV_DATA=  word   ") + " " +
                    shellQuoted("USER_DATA=" + userData) + " APPL_TYPE=6"));
  ASSERT_EQ(0, xkqm("define QM1 local APP.Q TRIGGER_CONTROL=1 TRIGGER_TYPE=1 PROCESS_NAME=PROC " +
                    shellQuoted("TRIGGER_DATA=" + triggerData) +
                    " INITIATION_Q_NAME=" + kInitq));
  // No arguments: the default queue manager and the default initiation queue.
  startMonitor();
  {
    qmtest::Conn c;
    ASSERT_EQ(qmtest::kOk, c.put1("APP.Q", "wake up"));
  }
  // Two arguments are expected: the character form, and the word from the environment data.
  ASSERT_TRUE(eventually([&] { return recordedArguments().size() == 2; })) << output();
  const std::vector<std::string> args = recordedArguments();
  // The widths are 8 + 48 + 48 + 64 + 4 + 256 + 128 + 128 + 48 = 732. The environment data keeps
  // its two leading blanks here.
  const std::string form = "TMC    2" + blank48("APP.Q") + blank48("PROC") +
                           blank(triggerData, 64) + "    " + blank(RECORD_ARGS, 256) +
                           blank("  word", 128) + blank(userData, 128) + blank48("QM1");
  ASSERT_EQ(732u, args[0].size());
  EXPECT_EQ(form, args[0]);
  // The environment data is also added to the command line, where the shell splits it, so its
  // blanks are gone in the argument.
  EXPECT_EQ("word", args[1]);
  EXPECT_TRUE(eventually([&] { return output().find("VDX8616") != std::string::npos; }))
      << output();
  // The form is passed as the shell's parameter $1 and not written into the command text, so its
  // quotes and dollar signs are not interpreted. The three blanks are one separator and the two
  // that lead the environment data.
  EXPECT_NE(output().find(std::string(RECORD_ARGS) + " \"$1\"   word"), std::string::npos)
      << output();
  // The trigger message was committed away; nothing went to the dead-letter queue.
  EXPECT_TRUE(eventually([&] { return drain(kInitq).empty(); }));
  EXPECT_TRUE(drain(kDeadLetterQueue).empty());
}

// A trigger message the monitor cannot act on, and what it must print and dead-letter for it.
struct Unusable {
  const char* name;
  std::string data;
  int32_t deadLetterMaxLength;  // 0: the queue's default
  const char* message;          // what the monitor prints
  int32_t reason;               // of the dead-letter header
  size_t deadLetterLength;      // 0: nothing dead-lettered
};

void PrintTo(const Unusable& u, std::ostream* out) { *out << u.name; }

// The other fields stay valid, so the version alone makes the message unusable.
XKTM withVersion(int32_t version) {
  XKTM tm = triggerMessage(RECORD_ARGS);
  tm.version = version;
  return tm;
}

std::vector<Unusable> unusableCases() {
  // A trigger message is 684 bytes and the dead-letter header 172, hence 856. The short one gives
  // 172 + 100 = 272. The longer one has 700 bytes but is cut to 684, so it also gives 856. With a
  // queue limit of 500, 328 bytes of data remain after the header. A limit of 171 is one byte less
  // than the header, so nothing is dead-lettered.
  const std::string valid = bytesOf(triggerMessage(RECORD_ARGS));
  return {
      {"Version2", bytesOf(withVersion(2)), 0, "VDX8617", 266, 856},
      {"WrongEyeCatcher", "TX  " + valid.substr(4), 0, "VDX8617", 266, 856},
      // Too short to be converted: the get's warning is the reason.
      {"Short", valid.substr(0, 100), 0, "VDX8620", 2110, 272},
      {"Longer", valid + std::string(16, 'x'), 0, "VDX8620", 2079, 856},
      {"LongerToAShortDeadLetterQueue", valid + std::string(16, 'x'), 500, "VDX8620", 2079, 500},
      {"DeadLetterQueueBelowTheHeader", bytesOf(withVersion(2)), 171, "VDX8617", 266, 0},
      {"ApplicationType3", bytesOf(triggerMessage(RECORD_ARGS, 3)), 0, "VDX8619", 267, 856},
      {"MissingProgram", bytesOf(triggerMessage("/no/such/program")), 0, "VDX8618", 265, 856},
  };
}

class UnusableTrigger : public MonitorTest, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableTrigger, IsReportedRemovedAndDeadLettered) {
  const Unusable& u = GetParam();
  if (u.deadLetterMaxLength != 0)
    ASSERT_EQ(0, xkqm(std::string("alter QM1 local ") + kDeadLetterQueue +
                      " MAX_MSG_LENGTH=" + std::to_string(u.deadLetterMaxLength)));
  putOnInitiationQueue(u.data);
  startMonitor({"-m", "QM1", "-q", kInitq});
  ASSERT_TRUE(eventually([&] { return output().find(u.message) != std::string::npos; }))
      << output();
  // Committed before the next get: the monitor waits for the next trigger message by then.
  ASSERT_TRUE(eventually([&] {
    const std::string out = output();
    // The last VDX8612 has to follow the report; one printed before the trigger message was
    // handled does not count.
    return out.rfind("VDX8612") > out.find(u.message);
  })) << output();
  EXPECT_TRUE(drain(kInitq).empty());
  // The recording program did not run, even in the cases whose application id names it.
  EXPECT_TRUE(recordedArguments().empty());
  std::vector<XKMD> mds;
  const std::vector<std::string> dead = drain(kDeadLetterQueue, &mds);
  // The trigger message has left the initiation queue even though it could not be dead-lettered.
  if (u.deadLetterLength == 0) {
    EXPECT_TRUE(dead.empty());
    return;
  }
  ASSERT_EQ(1u, dead.size());
  EXPECT_EQ(u.deadLetterLength, dead[0].size());
  EXPECT_EQ(std::string("XKDEAD  "), std::string(mds[0].format, 8));
  const XKDLH header = headerOf(dead[0]);
  EXPECT_EQ(0, std::memcmp(header.eyeCatcher, XKDLH_STRUC_ID, 4));
  EXPECT_EQ(u.reason, header.reason);
  EXPECT_EQ(blank48(kInitq), std::string(header.destinationQueueName, 48));
  EXPECT_EQ(blank48("QM1"), std::string(header.destinationQueueManagerName, 48));
  EXPECT_EQ(6, header.putApplicationType);
  EXPECT_EQ(blank("RUNXKTMC", 28), std::string(header.putApplicationName, 28));
  // After the header comes the original data, cut to what the expected length leaves: 684 of the
  // 700 bytes in the case Longer.
  EXPECT_EQ(u.data.substr(0, u.deadLetterLength - sizeof header), dead[0].substr(sizeof header));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableTrigger, ::testing::ValuesIn(unusableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure planted in one queuing call on one object, and how the monitor must report it and end.
struct Fault {
  const char* name;
  const char* call;
  const char* object;
  int32_t reason;
  const char* message;
  int exitCode;
  // False where the reason code need not appear in the output, as for the commit.
  bool showsReason = true;
};

void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }

class FailingCall : public MonitorTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FailingCall, PrintsItsMessageAndEndsWithItsExitCode) {
  const Fault& f = GetParam();
  // The fault is set before the monitor starts, so the first matching call can meet it. The object
  // is quoted because a bare * would be expanded by the shell to file names.
  ASSERT_EQ(0, xkqm(std::string("fault QM1 ") + f.call + " " + shellQuoted(f.object) + " " +
                    std::to_string(f.reason)));
  // A commit needs a message got before it.
  if (std::string(f.call) == "CMIT") putOnInitiationQueue(bytesOf(withVersion(2)));
  startMonitor({"-m", "QM1"});
  EXPECT_EQ(f.exitCode, monitorExit()) << output();
  const std::string out = output();
  EXPECT_NE(out.find(f.message), std::string::npos) << out;
  if (f.showsReason)
    EXPECT_NE(out.find(std::to_string(f.reason)), std::string::npos) << out;
  // Expected in each case, whichever call failed.
  EXPECT_NE(out.find("VDX8602"), std::string::npos) << out;
}

// A failure to connect or open ends with 20, and one in a get or a commit with 10. The same reason
// can give either: 2009 on the open gives 20, on the get 10. The commit case expects VDX8617, the
// report on its version 2 trigger message.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingCall,
    ::testing::Values(Fault{"ConnectQmgrNotAvailable", "CONN", "*", 2059, "VDX8605", 20},
                      Fault{"OpenNotAuthorised", "OPEN", kInitq, 2035, "VDX8604", 20},
                      Fault{"OpenConnectionBroken", "OPEN", kInitq, 2009, "VDX8608", 20},
                      Fault{"OpenStopping", "OPEN", kInitq, 2162, "VDX8608", 20},
                      Fault{"OpenUnknownObject", "OPEN", kInitq, 2085, "VDX8609", 20},
                      Fault{"OpenInUse", "OPEN", kInitq, 2042, "VDX8610", 20},
                      Fault{"OpenNoStorage", "OPEN", kInitq, 2071, "VDX8606", 20},
                      Fault{"OpenOther", "OPEN", kInitq, 2195, "VDX8611", 20},
                      Fault{"GetConnectionBroken", "GET", kInitq, 2009, "VDX8608", 10},
                      Fault{"GetQuiescing", "GET", kInitq, 2161, "VDX8608", 10},
                      Fault{"GetQueueChanged", "GET", kInitq, 2041, "VDX8613", 10},
                      Fault{"GetQueueDeleted", "GET", kInitq, 2052, "VDX8613", 10},
                      Fault{"GetInhibited", "GET", kInitq, 2016, "VDX8614", 10},
                      Fault{"GetNoStorage", "GET", kInitq, 2071, "VDX8606", 10},
                      Fault{"GetOther", "GET", kInitq, 2195, "VDX8615", 10},
                      Fault{"CommitFails", "CMIT", "*", 2195, "VDX8617", 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, KilledBetweenGetAndCommitLeavesTheTriggerMessageOnTheQueue) {
  const std::string started = dir_ + "/started";
  // The application id is a shell command line. The file made by touch shows that it is running,
  // and the sleep keeps the monitor from reaching its commit. The final colon is a command that
  // does nothing and takes the arguments the monitor appends.
  putOnInitiationQueue(bytesOf(triggerMessage("touch " + started + "; sleep 60; :")));
  startMonitor({"-m", "QM1"});
  struct stat st;
  ASSERT_TRUE(eventually([&] { return ::stat(started.c_str(), &st) == 0; })) << output();
  ::kill(monitor_, SIGKILL);
  // Polled because the message comes back only when the queue manager has undone the killed
  // monitor's get. Browsing leaves it on the queue.
  ASSERT_TRUE(eventually([&] {
    qmtest::Conn c;
    return c.browseAll(kInitq).size() == 1;
  }));
  // The monitor is already dead; this reaps it and kills the sleeping shell left in its process
  // group.
  killMonitor();
  EXPECT_TRUE(drain(kDeadLetterQueue).empty());
}

}  // namespace
}  // namespace tmctest
