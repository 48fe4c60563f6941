/*
 * Drives the configuration page as a web server would: a form body goes in, and the tests compare
 * the page text written and the ini file left on disk. Most cases go through post, or through
 * savePost, which adds the token a save needs, and build the expected refusals from the message
 * catalogue with catalogue and refusal. The fixture's user name and its one-line wzn.ini are
 * shared state: the token is made for that user, and the refusal cases check that the line is
 * still there. The last test checks the hash functions without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "config_page.h"
#include "html_page.h"
#include "recording_interface.h"
#include "halyard/services_fixture.h"
#include "save_token.h"

namespace wzntest {
namespace {

// Gives a message as the page prints it, with its inserts filled in and a line feed added, so
// expected pages can be built by joining calls.
std::string catalogue(uint32_t id, const char* t1 = nullptr, const char* t2 = nullptr) {
  char text[2000] = "";
  wznxGetMessage(id, 0, inserts(0, 0, t1, t2), 0, text, sizeof text, nullptr, 0, nullptr, 0);
  return text + std::string("\n");
}

class ConfigPageTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // savePost makes its token for this same name; with another user here its saves would be
    // refused.
    setenv("REMOTE_USER", "admin", 1);
    writeFile("wzn.ini", "XKIGwQueue REQ #request queue\n");
  }
  void TearDown() override {
    unsetenv("REMOTE_USER");
    ServicesTest::TearDown();
  }

  // Serves one post of the page; returns what the page wrote and Initialize's result in rc.
  std::string post(std::string body, long* rc = nullptr) {
    // The page is not handed wi, yet its output is read back from wi, so wi is set up before the
    // page runs. body is a copy because Initialize takes a writable buffer. ConfigUI runs only
    // after a nonzero result; on zero the text is what Initialize itself wrote.
    RecordingInterface wi(body);
    ConfigInterface page;
    long result = page.Initialize(body.data());
    if (result) page.ConfigUI();
    if (rc) *rc = result;
    contentType_ = wi.headers.empty() ? "" : wi.headers[0].second;
    return wi.text();
  }
  std::string savePost(const std::string& fields) {
    // The fields of a valid save: the file being edited, the save button and the token. The caller
    // adds the rows and wznINIsave, the name to save under.
    return post("wznhidefile=wzn.ini&wznSave=1&wznToken=" + wzn::saveToken("admin") + "&" + fields);
  }
  std::string refusal(uint32_t id, const char* t1 = nullptr) {
    // A refusal opens with message 0x40001005, followed by the reason. The closing message
    // 0x40001012 comes after some refusals only, so callers add it themselves.
    return catalogue(0x40001005) + catalogue(id, t1);
  }
  std::string contentType_;
};

TEST_F(ConfigPageTest, ShowingAFileWritesARowPerEntryAndTheStateFields) {
  // Rows do not follow the file's order: XKIGwContext stands second in the file but is row 0, and
  // XKIGwQueue is row 1, as sorting by name would give.
  writeFile("wzn.ini", "XKIGwQueue REQ #request queue\nXKIGwContext None\n");
  std::string page = post("wzncnf=1&wznINIfile=wzn.ini");
  EXPECT_EQ(contentType_, " text/html");
  EXPECT_NE(page.find("<TITLE>Gateway configuration</TITLE>"), std::string::npos) << "the head";
  EXPECT_NE(page.find("<TD> XKIGwContext</TD><TD><INPUT TYPE= INPUT  NAME= v0 VALUE= \"None\"  SIZE= 25 > </TD>\n "
                      "<TD><INPUT TYPE= INPUT  NAME= d0 VALUE= \"\"  SIZE= 25 > </TD>\n "
                      "<TD><INPUT TYPE= CHECKBOX  NAME= e0 VALUE= n  > </TD>\n"
                      "<TD><INPUT TYPE= HIDDEN  NAME= n0 VALUE= \"XKIGwContext\"  SIZE= 25 > </TD>\n "),
            std::string::npos) << page;
  EXPECT_NE(page.find("NAME= d1 VALUE= \"request queue\""), std::string::npos);
  EXPECT_NE(page.find("<INPUT NAME=\"wznNumPairs\" TYPE=\"hidden\" VALUE=\"2\">"), std::string::npos);
  EXPECT_NE(page.find("<INPUT NAME=\"wznhidefile\" TYPE=\"hidden\" VALUE=\"wzn.ini\">"), std::string::npos);
  EXPECT_NE(page.find("VALUE=\"" + wzn::saveToken("admin") + "\""), std::string::npos);
  EXPECT_NE(page.find("NAME=wznSave"), std::string::npos) << "the tail";
}

TEST_F(ConfigPageTest, ValuesFromTheFileAreEscaped) {
  // The value and the description are both hostile, since each lands in a quoted attribute of its
  // own input field.
  writeFile("wzn.ini", "XKIGwPVDRHTML <script>alert(1)</script> #\"><b>\n");
  std::string page = post("wzncnf=1&wznINIfile=wzn.ini");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;b&gt;"), std::string::npos);
}

TEST_F(ConfigPageTest, OperationsFollowTheFormFields) {
  struct Case {
    const char* body;
    long rc;
    int operation;
  } cases[] = {{"wzncnf=1&wznINIfile=wzn.ini", 1, 3},
               {"wznhidefile=wzn.ini", 1, 2},
               {"wzncnf=1", 0, 0},
               {"other=1", 0, 0}};
  // Works on ConfigInterface directly because post does not give back the operation.
  for (const Case& c : cases) {
    RecordingInterface wi(c.body);
    ConfigInterface page;
    std::string body = c.body;
    EXPECT_EQ(page.Initialize(body.data()), c.rc) << c.body;
    EXPECT_EQ(page.getOperation(), c.operation) << c.body;
  }
  EXPECT_EQ(post("wzncnf=1"), refusal(0x40001006) + catalogue(0x40001012));
  EXPECT_EQ(post("other=1"), refusal(0x40001011));
  EXPECT_EQ(contentType_, " text/plain");
}

TEST_F(ConfigPageTest, FileNamesOutsideTheIniDirectoryAreRefused) {
  // This file exists, so the refusal of %2Ftmp%2Fx.ini, which decodes to its path, cannot come
  // from a missing file.
  writeFile("/tmp/x.ini", "a 1\n");
  for (const char* name : {"../x.ini", "/etc/x.ini", "%2Ftmp%2Fx.ini", "a:b.ini", "wzn.env",
                           ".x.ini", "x.ini%0A"}) {
    long rc = 1;
    std::string page = post(std::string("wzncnf=1&wznINIfile=") + name, &rc);
    EXPECT_EQ(rc, 0) << name;
    // The closing message must be the last thing on the page, with nothing written after it.
    EXPECT_EQ(page.rfind(catalogue(0x40001012)), page.size() - catalogue(0x40001012).size()) << name;
    EXPECT_NE(page.find(catalogue(0x40001005)), std::string::npos) << name;
  }
  // The name to save under is checked as well, and the message quotes it decoded: ..%2Fevil.ini is
  // reported as ../evil.ini.
  std::string saved = savePost("wznNumPairs=0&wznINIsave=..%2Fevil.ini");
  EXPECT_EQ(saved, refusal(0x40001038, "../evil.ini") + catalogue(0x40001012));
  EXPECT_FALSE(exists(XK_DATA_ROOT "/evil.ini"));
}

TEST_F(ConfigPageTest, ARequestWithoutAUserOrASaveWithoutTheTokenIsRefused) {
  unsetenv("REMOTE_USER");
  EXPECT_EQ(post("wzncnf=1&wznINIfile=wzn.ini"), refusal(0x40001039));
  setenv("REMOTE_USER", "admin", 1);
  std::string fields = "wznNumPairs=0&wznNewName=x&wznNewValue=1&wznINIsave=wzn.ini";
  EXPECT_EQ(post("wznhidefile=wzn.ini&wznSave=1&" + fields), refusal(0x40001039));
  // A well-formed token made for another user gets the same refusal as a missing one: tokens are
  // bound to the user name.
  std::string other = wzn::saveToken("someone-else");
  EXPECT_EQ(post("wznhidefile=wzn.ini&wznSave=1&wznToken=" + other + "&" + fields), refusal(0x40001039));
  EXPECT_EQ(readFile("wzn.ini"), "XKIGwQueue REQ #request queue\n");
  struct stat st;
  ASSERT_EQ(stat(XK_DATA_ROOT "/wzncnf.key", &st), 0);
  // The mask drops the file type bits, leaving the permissions: the key may be read and written by
  // its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(wzn::saveToken("admin"), wzn::saveToken("admin")) << "one key, kept";
}

TEST_F(ConfigPageTest, SavingEditsErasesAndAddsEntries) {
  writeFile("wzn.ini", "XKIGwQueue REQ #request queue\nXKIGwContext None\nold gone\n");
  // Row 0 has its value nONE rewritten as None, and its empty description leaves a bare # in the
  // file. Row 1 changes value and description, with + decoded to a blank. Row 2 carries e2 and is
  // dropped. The new name "added " loses its trailing blank before it is written.
  std::string page = savePost(
      "wznNumPairs=3&n0=XKIGwContext&v0=nONE&d0=&n1=XKIGwQueue&v1=NEW.Q&d1=the+queue"
      "&n2=old&v2=gone&e2=n&wznNewName=added+&wznNewValue=v&wznNewDesc=new+one&wznINIsave=wzn.ini");
  EXPECT_EQ(readFile("wzn.ini"),
            "XKIGwContext None #\nXKIGwQueue NEW.Q #the queue\nadded v #new one\n");
  EXPECT_NE(page.find("VALUE= \"NEW.Q\""), std::string::npos) << "the page shown again";
}

TEST_F(ConfigPageTest, ANewEntryNamedLikeAnExistingOneIsIgnored) {
  savePost("wznNumPairs=1&n0=XKIGwQueue&v0=A&wznNewName=XKIGwQueue&wznNewValue=B&wznINIsave=wzn.ini");
  EXPECT_EQ(readFile("wzn.ini"), "XKIGwQueue A #\n");
  // The + decodes to a blank, which would end the name early in a file where a blank parts name
  // from value.
  EXPECT_EQ(savePost("wznNumPairs=0&wznNewName=a+b&wznINIsave=wzn.ini"),
            refusal(0x40001013, "a b") + catalogue(0x40001012));
}

TEST_F(ConfigPageTest, ErasingTheOnlyEntryLeavesAnEmptyFile) {
  savePost("wznNumPairs=1&n0=XKIGwQueue&v0=REQ&e0=n&wznINIsave=wzn.ini");
  EXPECT_EQ(readFile("wzn.ini"), "");
}

TEST_F(ConfigPageTest, EachCheckOfValidateRefusesTheSave) {
  // Each case breaks one rule for its key. The messages quote the value as decoded, so A%2CB is
  // expected as A,B. A # would begin the description in the file and a line feed would end the
  // entry, so neither may be saved inside a value. Nonee shows that a value merely starting with
  // None does not pass.
  std::string long49(49, 'Q'), long250(250, 'f');
  struct Case {
    const char* name;
    std::string posted;
    std::string value;  // as decoded
    uint32_t id;
  } cases[] = {
      {"XKIGwQueue", long49, long49, 0x40001014},
      {"XKIGwQueue", "A%2CB", "A,B", 0x40001008},
      {"XKIGwReplyQueue", "_Q", "_Q", 0x40001009},
      {"XKIGwQueueManager", "Q_", "Q_", 0x40001009},
      {"XKIGwDataFormat", "a+b", "a b", 0x40001016},
      {"XKIGwDataFormat", "a%23b", "a#b", 0x40001015},
      {"XKIGwWaitInterval", "10s", "10s", 0x40001035},
      {"XKIGwContext", "Nonee", "Nonee", 0x40001036},
      {"XKIGwContext", "Some", "Some", 0x40001036},
      {"XKIGwDataFormat", long250, long250, 0x40001033},
      {"XKIGwDataFormat", "a%0Ab", "a\nb", 0x40001037},
  };
  for (const Case& c : cases) {
    std::string page = savePost(std::string("wznNumPairs=1&n0=") + c.name + "&v0=" + c.posted +
                                "&wznINIsave=wzn.ini");
    // Four messages in order: the head, the failed check, 0x40001010 for the same entry, and the
    // closing message.
    EXPECT_EQ(page, catalogue(0x40001005) + catalogue(c.id, c.name, c.value.c_str()) +
                        catalogue(0x40001010, c.name, c.value.c_str()) + catalogue(0x40001012))
        << c.name << "=" << c.posted;
    EXPECT_EQ(readFile("wzn.ini"), "XKIGwQueue REQ #request queue\n") << c.name;
  }
  // Line breaks are refused in names and descriptions too. Only the first six characters of the
  // message are compared, so its inserts do not matter here.
  for (const char* fields : {"n0=a%0Db&v0=1", "n0=k&v0=v&d0=line%0Abreak"}) {
    std::string page = savePost(std::string("wznNumPairs=1&") + fields + "&wznINIsave=wzn.ini");
    EXPECT_NE(page.find(catalogue(0x40001037).substr(0, 6)), std::string::npos) << fields;
    EXPECT_EQ(readFile("wzn.ini"), "XKIGwQueue REQ #request queue\n") << fields;
  }
}

TEST_F(ConfigPageTest, TwoInvalidEntriesGiveOneHeadAndOneClosingMessage) {
  // Checking goes on after the first bad entry: each one adds its own pair of messages between a
  // single head and a single closing message.
  std::string page = savePost("wznNumPairs=2&n0=XKIGwQueue&v0=_A&n1=XKIGwWaitInterval&v1=x&wznINIsave=wzn.ini");
  EXPECT_EQ(page, catalogue(0x40001005) +
                      catalogue(0x40001009, "XKIGwQueue", "_A") + catalogue(0x40001010, "XKIGwQueue", "_A") +
                      catalogue(0x40001035, "XKIGwWaitInterval", "x") +
                      catalogue(0x40001010, "XKIGwWaitInterval", "x") + catalogue(0x40001012));
}

TEST_F(ConfigPageTest, ContextValuesTakeTheCaseOfNoneOrAll) {
  savePost("wznNumPairs=1&n0=XKIGwContext&v0=aLL&wznINIsave=wzn.ini");
  EXPECT_EQ(readFile("wzn.ini"), "XKIGwContext All #\n");
}

TEST_F(ConfigPageTest, SavingUnderAnotherNameMergesTheTargetAndIgnoresAPostedDirectory) {
  // Saving under another name merges. The posted REQ replaces OTHER, kept survives with its
  // description because no row names it, and the row marked e1 removes erased from the target.
  // wzn.ini, the file that was edited, stays as it was.
  writeFile("other.ini", "XKIGwQueue OTHER\nkept 1 #from other\nerased 2\n");
  mkdir(XK_DATA_ROOT "/elsewhere", 0700);
  savePost("wznNumPairs=2&n0=XKIGwQueue&v0=REQ&n1=erased&v1=2&e1=n&wznINIsave=other.ini"
           "&wznfilepath=" XK_DATA_ROOT "%2Felsewhere%2F");
  EXPECT_EQ(readFile("other.ini"), "XKIGwQueue REQ #\nkept 1 #from other\n");
  EXPECT_FALSE(exists(XK_DATA_ROOT "/elsewhere/other.ini"));
  EXPECT_EQ(readFile("wzn.ini"), "XKIGwQueue REQ #request queue\n");
}

TEST_F(ConfigPageTest, ASaveKilledHalfWayLeavesTheOldFile) {
  std::string rows = "wznNumPairs=300";
  for (int i = 0; i < 300; ++i)
    rows += "&n" + std::to_string(i) + "=key" + std::to_string(i) + "&v" + std::to_string(i) +
            "=value&d" + std::to_string(i) + "=" + std::string(40, 'd');
  // The size limit would stay in force for the rest of the process, so the save runs in a child.
  // 300 rows with 40-character descriptions come to over 12000 bytes, well past the 2048 allowed.
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends the process at the limit. Ignored, the write fails with an error
    // instead, which the page can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string page = savePost(rows + "&wznINIsave=wzn.ini");
    // Leaves without running the test program's exit handlers; the exit status carries the check
    // to the parent.
    _exit(page.find(catalogue(0x40001017, "wzn.ini")) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the page reported 0x40001017";
  EXPECT_EQ(readFile("wzn.ini"), "XKIGwQueue REQ #request queue\n");
}

TEST_F(ConfigPageTest, ARowCountBeyondThePostedFieldsEndsQuickly) {
  // Only row 0 is posted, so the loop over rows must stop at the missing fields and not run to the
  // stated count. XKIGwQueue is gone afterwards because saving to the edited file itself keeps
  // just the posted rows, unlike a save under another name.
  savePost("wznNumPairs=2000000000&n0=a&v0=1&wznINIsave=wzn.ini");
  EXPECT_EQ(readFile("wzn.ini"), "a 1 #\n");
}

TEST_F(ConfigPageTest, StripTrailingBlanksCutsOnlyTheEnd) {
  char text[] = " a b  ", blanks[] = "   ";
  ConfigInterface::stripTrailingBlanks(text);
  ConfigInterface::stripTrailingBlanks(blanks);
  ConfigInterface::stripTrailingBlanks(nullptr);
  EXPECT_STREQ(text, " a b");
  EXPECT_STREQ(blanks, "");
}

TEST(SaveTokenTest, Sha256AndHmacMatchPublishedVectors) {
  auto hex = [](const wzn::Digest& d) {
    char out[65];
    btox(out, d.data(), 32);
    return std::string(out);
  };
  EXPECT_EQ(hex(wzn::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(wzn::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A million bytes make the hash run over many blocks, where the short inputs need only one.
  EXPECT_EQ(hex(wzn::sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(hex(wzn::hmacSha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // A 131-byte key is longer than SHA-256's 64-byte block, so HMAC has to hash the key before
  // using it.
  EXPECT_EQ(hex(wzn::hmacSha256(std::string(131, '\xaa'),
                                "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
}  // namespace wzntest
