// Stanza files: line kinds, browsing with every callback result, the single-key readers, the
// crash-safe edit under a kill at each step, and two processes contending for the lock.
#include "stanza_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "return_codes.h"
#include "stanza_file_io.h"
#include "xk_config.h"

namespace {

const std::string kFile = XK_DATA_ROOT "/test.ini";

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class StanzaFile : public ::testing::Test {
 protected:
  // A short retry interval keeps the test that meets a locked file from waiting long. The setting
  // outlives the fixture object, so TearDown puts 1000 back.
  void SetUp() override { xk::setStanzaRetryInterval(5); }
  void TearDown() override {
    // The hook also outlives the fixture; left in place it would run during the edits of later
    // tests in the same process.
    xk::setStanzaEditStepHook(nullptr);
    xk::setStanzaRetryInterval(1000);
  }
};

// Callbacks act on the middle stanza, so damage to either neighbour shows in the comparison. The
// comment before the first header and the one behind Path must come through an edit unchanged.
const char* const kThree =
    "# machine settings\n"
    "First:\n"
    "   Name=one\n"
    "Second:\n"
    "   Name=two\n"
    "   Path=/var/gzr # where\n"
    "Third:\n"
    "   Name=three\n";

// Callback that returns a fixed result for the stanza called "Second" and 0 for the others.
struct FixedResult {
  uint32_t forSecond;
  // Header keys in the order of the calls. Nothing clears the list, so an object used for several
  // browses adds up their calls.
  std::vector<std::string> seen;
};

// The key is recorded before the result is chosen, so Second appears in `seen` even when the
// result deletes it or ends the browse. Header keys are compared without their colon.
uint32_t fixedResult(void* user, xcsStanzaLine*, xcsStanzaLine* header, xcsStanzaLine*) {
  auto* f = static_cast<FixedResult*>(user);
  f->seen.push_back(header->key);
  return std::strcmp(header->key, "Second") == 0 ? f->forSecond : 0;
}

uint32_t keepAll(void*, xcsStanzaLine*, xcsStanzaLine*, xcsStanzaLine*) { return 0; }

// The first of `=`, `:` and the comment sign decides. In "Path=C:\dir" the equals sign comes
// before the colon, so it is a key line; in "Name : comment" the colon comes first, so it is a
// header. "Key # a=b" stays a key line because the text before the comment sign counts and the `=`
// behind it does not.
TEST_F(StanzaFile, LineKindsFollowTheFirstSignificantCharacter) {
  struct Case {
    const char* line;
    uint32_t kind;
  } cases[] = {
      {"QueueManager:", xcsLINE_HEADER},
      {"  Name : comment", xcsLINE_HEADER},
      {"   Path=C:\\dir", xcsLINE_KEY},
      {"   Key = value # note", xcsLINE_KEY},
      {"   Key # a=b", xcsLINE_KEY},
      {"   # only a comment", xcsLINE_COMMENT},
      {"; another comment", xcsLINE_COMMENT},
      {"   ", xcsLINE_COMMENT},
      {"", xcsLINE_COMMENT},
      {"   LoneKey", xcsLINE_KEY},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind, xusGetLineType(c.line)) << c.line;
}

// Blanks around the equals sign are dropped, but the three blanks before `#` stay with the
// comment. Value and comment written back to back then restore the original spacing of that part
// of the line.
TEST_F(StanzaFile, KeyLineSplitsKeyValueAndCommentWithItsBlanks) {
  char line[] = "  Key  =  some value   # note";
  xcsStanzaLine* n = xusAddStanzaLineList(line, xcsLINE_KEY);
  ASSERT_NE(nullptr, n);
  EXPECT_STREQ("Key", n->key);
  EXPECT_STREQ("some value", n->value);
  EXPECT_STREQ("   # note", n->comment);
  xusDelStanzaLineList(n);
}

TEST_F(StanzaFile, LineOfTheLongestLengthFitsItsNode) {
  // The prefix "   Key=" takes 7 characters and the value, shortened by one below, takes
  // xcsSTANZA_LINE_MAX - 7, so the line without its newline has exactly xcsSTANZA_LINE_MAX
  // characters.
  std::string value(xcsSTANZA_LINE_MAX - 6, 'v');
  writeFile(kFile, "S:\n   Key=" + value.substr(0, value.size() - 1) + "\n");
  FILE* f = fopen(kFile.c_str(), "r");
  xcsStanzaLine *first, *header, *last;
  uint32_t counter = 1;
  EXPECT_EQ(2u, xusReadSingleStanza(f, &first, &header, &last, &counter));
  fclose(f);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(value.size() - 1, strlen(last->value));
  // The test frees the nodes one by one after the read. The next pointer is taken first because
  // the node may not be touched once it is deleted.
  for (xcsStanzaLine* n = first; n;) {
    xcsStanzaLine* next = n->next;
    xusDelStanzaLineList(n);
    n = next;
  }
}

TEST_F(StanzaFile, UpdateWithoutChangesKeepsTheFileByteForByte) {
  // The text holds what a rewrite could easily normalise away: an empty line, a line of blanks, a
  // key without a value, a comment between keys and a header comment with no blank before it.
  const std::string text =
      "# leading comment\n"
      "\n"
      "AllQueueManagers:\n"
      "   DefaultPrefix=/var/gzr\n"
      "   # between keys\n"
      "   Key=value   # trailing\n"
      "   LoneKey\n"
      "   \n"
      "# belongs to the next stanza\n"
      "QueueManager:# header comment\n"
      "   Name=QM1\n";
  writeFile(kFile, text);
  EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_UPDATE, nullptr, nullptr, keepAll));
  EXPECT_EQ(text, readFile(kFile));
  EXPECT_FALSE(exists(kFile + ".bak"));
  EXPECT_FALSE(exists(kFile + ".tmp"));
}

TEST_F(StanzaFile, CallbackResultsDecideTheStanzaAndTheRest) {
  // Results 0 and 8 keep the stanza and go on, 9 and 10 keep it and stop, 11 deletes it and goes
  // on, 12 deletes it and stops. After 12 the callback never sees Third, yet Third must still be
  // in the file. The browse itself returns 0 in each case, so the callback's number does not reach
  // the caller.
  struct Case {
    uint32_t result;
    const char* after;
    std::vector<std::string> seen;
  } cases[] = {
      {0, kThree, {"First", "Second", "Third"}},
      {8, kThree, {"First", "Second", "Third"}},
      {10, kThree, {"First", "Second"}},
      {12, "# machine settings\nFirst:\n   Name=one\nThird:\n   Name=three\n", {"First", "Second"}},
      {11, "# machine settings\nFirst:\n   Name=one\nThird:\n   Name=three\n",
       {"First", "Second", "Third"}},
      {9, kThree, {"First", "Second"}},
  };
  for (const Case& c : cases) {
    // Results 11 and 12 change the file, so each case starts from a new copy.
    writeFile(kFile, kThree);
    FixedResult f{c.result, {}};
    EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_UPDATE, &f, nullptr, fixedResult))
        << c.result;
    EXPECT_EQ(c.after, readFile(kFile)) << c.result;
    EXPECT_EQ(c.seen, f.seen) << c.result;
  }
}

TEST_F(StanzaFile, StanzaNameIsMatchedWithoutCaseAndAMissingOneIsReported) {
  writeFile(kFile, kThree);
  FixedResult f{0, {}};
  EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_READ, &f, "second", fixedResult));
  EXPECT_EQ(std::vector<std::string>{"Second"}, f.seen);
  // A stanza that is not there gives a warning code, while a file that is not there gives an error
  // code; callers can tell the two apart.
  EXPECT_EQ(xecU_W_KEY_NOT_FOUND,
            xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_READ, &f, "Fourth", fixedResult));
  EXPECT_EQ(xecU_E_INI_FILE_NOT_FOUND,
            xcsBrowseIniCallback((kFile + ".none").c_str(), xcsBROWSE_READ, &f, nullptr, fixedResult));
}

uint32_t addAndDelete(void*, xcsStanzaLine*, xcsStanzaLine* header, xcsStanzaLine* last) {
  if (std::strcmp(header->key, "Second") != 0) return 0;
  // Name is not the last line of Second, so `last` is still in the list when the new key is linked
  // behind it. Deleting the line that `last` points to would break the second call.
  xcsDeleteIniAttribute("Name", header);
  xcsAddNewIniAttribute(last, "Added", "a#b");
  return 0;
}

TEST_F(StanzaFile, CallbackChangesAreWrittenBack) {
  writeFile(kFile, kThree);
  EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_UPDATE, nullptr, nullptr, addAndDelete));
  EXPECT_EQ(
      "# machine settings\nFirst:\n   Name=one\nSecond:\n   Path=/var/gzr # where\n   Added=a#b\n"
      "Third:\n   Name=three\n",
      readFile(kFile));
}

// The first call creates the file and the second appends to it. Both use the same list, so
// xcsAddStanza must neither free nor change the nodes; they stay with the test.
TEST_F(StanzaFile, AddStanzaAppendsAndCreatesTheFile) {
  xcsStanzaLine* header = nullptr;
  char name[] = "New:";
  header = xusAddStanzaLineList(name, xcsLINE_HEADER);
  xcsAddNewIniAttribute(header, "Key", "Value");
  EXPECT_EQ(0u, xcsAddStanza(kFile.c_str(), header));
  EXPECT_EQ(0u, xcsAddStanza(kFile.c_str(), header));
  EXPECT_EQ("New:\n   Key=Value\nNew:\n   Key=Value\n", readFile(kFile));
  struct stat st;
  ASSERT_EQ(0, stat(kFile.c_str(), &st));
  EXPECT_EQ(0664u, st.st_mode & 0777);
  // The key node goes first, because its address is read from the header node.
  xusDelStanzaLineList(header->next);
  xusDelStanzaLineList(header);
}

// QMA's prefix ends in a slash and QMB's does not, QMB's directory differs from its name, and QMC
// has two Name lines. Each stanza thus exercises one rule of the path lookup.
const char* const kMachine =
    "AllQueueManagers:\n"
    "   ConvEBCDICNewline=nl_to_lf\n"
    "QueueManager:\n"
    "   Name=QMA\n"
    "   Prefix=/var/gzr/\n"
    "   Directory=QMA\n"
    "QueueManager:\n"
    "   Name=QMB\n"
    "   Prefix=/srv/data\n"
    "   Directory=QMB!x\n"
    "QueueManager:\n"
    "   Name=QMC\n"
    "   Name=QMC2\n"
    "   Prefix=/x\n"
    "   Directory=QMC\n";

TEST_F(StanzaFile, QueueManagerFileIsFoundThroughTheMachineFile) {
  writeFile(XK_DATA_ROOT "/uyl.ini", kMachine);
  char path[xcsINI_PATH_SIZE];
  // The path is Prefix, "/qmgrs/", Directory and "/qm.ini". QMA's prefix "/var/gzr/" must not lead
  // to a double slash, and QMB must use "QMB!x" from Directory rather than its name.
  EXPECT_EQ(0u, xcsGetIniFilename("QMA", path));
  EXPECT_STREQ("/var/gzr/qmgrs/QMA/qm.ini", path);
  EXPECT_EQ(0u, xcsGetIniFilename("QMB", path));
  EXPECT_STREQ("/srv/data/qmgrs/QMB!x/qm.ini", path);
  EXPECT_EQ(xecU_E_INI_FILE_ERROR, xcsGetIniFilename("QMC", path));  // second Name
  EXPECT_EQ(xecU_E_INI_FILE_ERROR, xcsGetIniFilename("QMX", path));
  // Without a queue manager name the answer is the machine file itself.
  EXPECT_EQ(0u, xcsGetIniFilename(nullptr, path));
  EXPECT_STREQ(XK_DATA_ROOT "/uyl.ini", path);
}

TEST_F(StanzaFile, SingleKeyReadersUpperCaseAndBoundTheValue) {
  writeFile(XK_DATA_ROOT "/uyl.ini", std::string(kMachine) + "ClientExitPath:\n   ExitsDefaultPath = /opt/exits # x\n");
  char value[64];
  EXPECT_EQ(0u, xcsReadUYLini("ALLQUEUEMANAGERS:", "ConvEBCDICNewline", value, sizeof value));
  EXPECT_STREQ("NL_TO_LF", value);
  // Stanza and key names match without regard to case, and the stanza name is passed with its
  // colon. The blanks around `=` and the comment are no part of the value.
  EXPECT_EQ(0u, xcsReadUYLini("CLIENTEXITPATH:", "EXITSDEFAULTPATH", value, sizeof value));
  EXPECT_STREQ("/OPT/EXITS", value);
  // Four bytes hold three characters and the terminating null, so "/OPT/EXITS" comes back as
  // "/OP". The result is still 0: a caller is not told that the value was cut.
  char small[4];
  EXPECT_EQ(0u, xcsReadUYLini("CLIENTEXITPATH:", "EXITSDEFAULTPATH", small, sizeof small));
  EXPECT_STREQ("/OP", small);
  EXPECT_EQ(xecU_E_INI_FILE_ERROR, xcsReadUYLini("ALLQUEUEMANAGERS:", "Missing", value, sizeof value));

  ASSERT_EQ(0, mkdir(XK_DATA_ROOT "/qmgrs", 0755));
  ASSERT_EQ(0, mkdir(XK_DATA_ROOT "/qmgrs/QMA", 0755));
  writeFile(XK_DATA_ROOT "/qmgrs/QMA/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/gzr/exits\n");
  uint32_t found = 0;
  // Unlike xcsReadUYLini, a missing entry is not an error here. The result is 0 and `found` tells
  // the difference, so callers must look at both.
  EXPECT_EQ(0u, xcsReadQMini("QMA", "CHANNELS:", "MaxChannels", value, sizeof value, &found));
  EXPECT_EQ(0u, found);
  // Blanks behind the queue manager name are ignored.
  EXPECT_EQ(0u, xcsReadQMini("QMA  ", "EXITPATH:", "ExitsDefaultPath", value, sizeof value, &found));
  EXPECT_EQ(1u, found);
  EXPECT_STREQ("/VAR/GZR/EXITS", value);
}

// A child edits the file and is killed at one step of the edit; the next edit repairs it.
xk::EditStep killAt;
// SIGKILL cannot be caught, so no handler, destructor or stream flush runs and the files stay just
// as the step left them.
void killHere(xk::EditStep s) {
  if (s == killAt) kill(getpid(), SIGKILL);
}
uint32_t changeSecond(void*, xcsStanzaLine*, xcsStanzaLine* header, xcsStanzaLine* last) {
  if (std::strcmp(header->key, "Second") == 0) xcsAddNewIniAttribute(last, "Changed", "yes");
  return 0;
}

TEST_F(StanzaFile, EditKilledAtAnyStepIsRepairedByTheNextEdit) {
  const std::string changed =
      "# machine settings\nFirst:\n   Name=one\nSecond:\n   Name=two\n   Path=/var/gzr # where\n"
      "   Changed=yes\nThird:\n   Name=three\n";
  for (xk::EditStep step : {xk::EditStep::locked, xk::EditStep::temp_created,
                            xk::EditStep::temp_copied, xk::EditStep::backup_renamed,
                            xk::EditStep::stanza_written, xk::EditStep::truncated,
                            xk::EditStep::backup_removed}) {
    // Each step starts from the unchanged text, since the round before may have left the changed
    // one.
    writeFile(kFile, kThree);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      killAt = step;
      xk::setStanzaEditStepHook(killHere);
      xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_UPDATE, nullptr, nullptr, changeSecond);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // An end by signal proves that the edit reached the step; if the hook had not run there, the
    // child would have exited normally with 0.
    ASSERT_TRUE(WIFSIGNALED(status)) << int(step);
    EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_UPDATE, nullptr, nullptr, keepAll));
    std::string now = readFile(kFile);
    // The step decides whether the change survives, so either whole text is accepted, but not a
    // mixture or a cut file.
    EXPECT_TRUE(now == kThree || now == changed) << int(step) << ":\n" << now;
    EXPECT_FALSE(exists(kFile + ".bak"));
    EXPECT_FALSE(exists(kFile + ".tmp"));
  }
}

TEST_F(StanzaFile, EditorLockHoldsAgainstAnotherProcessAndSurvivesOtherDescriptors) {
  writeFile(kFile, kThree);
  // `ready` tells the parent that the child holds the lock, and `done` tells the child to release
  // it. Without this order the parent could browse before the lock is taken or after it is gone.
  int ready[2], done[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(done));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A classic POSIX record lock belongs to the process and is lost when any descriptor of the
    // file is closed. The extra open and close below would expose an editor that relied on one.
    FILE *file, *backup;
    if (xufOpenIniEdit(kFile.c_str(), &file, &backup) != 0) _exit(1);
    // Another descriptor of the same file, opened and closed, must not drop the lock.
    close(open(kFile.c_str(), O_RDONLY));
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
    _exit(xufCloseIniEdit(kFile.c_str(), xufRESTORE_OLD, file, backup) == 0 ? 0 : 3);
  }
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  FixedResult f{0, {}};
  // Reading needs the lock too, and the call gives up instead of waiting for ever.
  EXPECT_EQ(xecU_W_COULDNT_LOCK_INI_FILE,
            xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_READ, &f, nullptr, fixedResult));
  ASSERT_EQ(1, write(done[1], &c, 1));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_READ, &f, nullptr, fixedResult));
  // Exactly three calls over both browses shows that the refused one never reached the callback.
  EXPECT_EQ(3u, f.seen.size());
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(StanzaFile, PlantedTemporaryLinkIsNotFollowed) {
  writeFile(kFile, kThree);
  const std::string victim = XK_DATA_ROOT "/victim";
  writeFile(victim, "precious\n");
  // The temporary name already exists as a link when the edit starts. Opening it for writing would
  // put the copy into the link's target, so the edit must get rid of the link first and still
  // succeed.
  ASSERT_EQ(0, symlink(victim.c_str(), (kFile + ".tmp").c_str()));
  EXPECT_EQ(0u, xcsBrowseIniCallback(kFile.c_str(), xcsBROWSE_UPDATE, nullptr, nullptr, keepAll));
  EXPECT_EQ("precious\n", readFile(victim));
  EXPECT_EQ(kThree, readFile(kFile));
}

}  // namespace
