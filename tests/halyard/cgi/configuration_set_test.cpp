/*
 * Checks which source answers for a configuration key: the posted form, the user's ini file named
 * in the form, or wzn.ini. Each test writes the ini files, builds a RecordingInterface from a form
 * body and asks its configuration set for the key, directly or through lookup. Files that compete
 * carry different values, so the answer shows which one was read. The cases also fix what makes a
 * source lose its turn: a key the form may not set, a value that is not valid, or a file name that
 * is not accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "recording_interface.h"
#include "halyard/services_fixture.h"

namespace wzntest {
namespace {

using ConfigurationSetTest = ServicesTest;

const std::string kHex48(48, 'a');

// The value findPart gives for key, "(none)" when no source has a valid one.
std::string lookup(const std::string& body, const char* key) {
  RecordingInterface wi(body);
  const NameValuePair* part = wi.getConfigurationSet()->findPart(key);
  // A part without a value gives an empty string, kept apart from "(none)", so a test can tell an
  // accepted empty value from no answer.
  return part ? (part->getValue() ? part->getValue() : "") : "(none)";
}

// With no XKIGwFormKeys in wzn.ini, the form may set XKIGwContext but not XKIGwQueue,
// XKIGwQueueManager or XKIGwWaitHTML. A posted OTHER.Q therefore loses to UREQ from the user file.
TEST_F(ConfigurationSetTest, ListedKeysComeFromTheFormThenTheUserFileThenWznIni) {
  writeFile("wzn.ini", "XKIGwContext None\nXKIGwQueue REQ\nXKIGwQueueManager QM1\n");
  writeFile("user.ini", "XKIGwContext User\nXKIGwQueue UREQ\n");
  struct Case {
    const char* body;
    const char* key;
    const char* value;
  } cases[] = {
      {"XKIGwContext=Form&XKIGwIniFile=user.ini", "XKIGwContext", "Form"},
      {"XKIGwIniFile=user.ini", "XKIGwContext", "User"},
      {"x=1", "XKIGwContext", "None"},
      {"XKIGwContext=&XKIGwIniFile=user.ini", "XKIGwContext", "User"},  // empty counts absent
      // Keys a form may not set are never taken from it, whatever it names.
      {"XKIGwQueue=OTHER.Q&XKIGwIniFile=user.ini", "XKIGwQueue", "UREQ"},
      {"XKIGwQueue=", "XKIGwQueue", "REQ"},
      {"XKIGwQueueManager=", "XKIGwQueueManager", "QM1"},
      {"XKIGwWaitHTML=../../etc/passwd", "XKIGwWaitHTML", "(none)"},
      {"x=1", "XKIGwReplyQueue", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.body, c.key), c.value) << c.body << " " << c.key;
}

TEST_F(ConfigurationSetTest, ListingAKeyInWznIniLetsTheFormSetIt) {
  // The list replaces the built-in one and does not add to it: the two named keys open up to the
  // form, and XKIGwContext, settable without a list, is closed at the end of this test.
  writeFile("wzn.ini",
            "XKIGwFormKeys XKIGwQueueManager,XKIGwQueue\nXKIGwQueue REQ\nXKIGwQueueManager QM1\n");
  // Once listed, an empty queue manager name is a valid answer and hides QM1; unlisted, the same
  // field gives QM1.
  EXPECT_EQ(lookup("XKIGwQueueManager=", "XKIGwQueueManager"), "") << "the default manager";
  EXPECT_EQ(lookup("XKIGwQueue=FORM.Q", "XKIGwQueue"), "FORM.Q");
  // A name no queue can have falls through to the next source.
  for (const char* bad : {"A%20B", "_Q", "Q_", "Q%3CX", "a%0Ab"})
    EXPECT_EQ(lookup(std::string("XKIGwQueue=") + bad, "XKIGwQueue"), "REQ") << bad;
  EXPECT_EQ(lookup("XKIGwQueue=" + std::string(49, 'Q'), "XKIGwQueue"), "REQ");
  EXPECT_EQ(lookup("XKIGwContext=None", "XKIGwContext"), "(none)") << "no longer listed";
}

TEST_F(ConfigurationSetTest, IdentifiersThatAreNot48HexDigitsCountAsAbsent) {
  // Exactly 48 hex digits pass. One digit more fails, and so does the right length with a g at the
  // end.
  EXPECT_EQ(lookup("XKIGwSessionId=" + kHex48, "XKIGwSessionId"), kHex48);
  EXPECT_EQ(lookup("XKIGwSessionId=" + kHex48 + "0", "XKIGwSessionId"), "(none)");
  EXPECT_EQ(lookup("XKIGwCorrelId=none", "XKIGwCorrelId"), "(none)");
  EXPECT_EQ(lookup("XKIGwCorrelId=" + std::string(47, 'f') + "g", "XKIGwCorrelId"), "(none)");
}

TEST_F(ConfigurationSetTest, UserIniFilesAreBareNamesInTheIniDirectoryOnly) {
  writeFile("wzn.ini", "XKIGwQueue REQ\n");
  writeFile("good.ini", "XKIGwQueue GOOD\n");
  mkdir("sub", 0700);
  writeFile("sub/x.ini", "XKIGwQueue SUB\n");
  writeFile("/tmp/x.ini", "XKIGwQueue TMP\n");
  writeFile("a:b.ini", "XKIGwQueue COLON\n");
  writeFile(".hidden.ini", "XKIGwQueue HIDDEN\n");
  writeFile("wzn.env", "XKIGwQueue ENV\n");
  // Most of these names point at files that exist with values of their own, so a wrongly accepted
  // name would show up as SUB, TMP or the like. The last two test the ending and its case.
  for (const char* name : {"../wzn-case/good.ini", "sub/x.ini", "/tmp/x.ini", "a:b.ini",
                           ".hidden.ini", "wzn.env", "good.in", "GOOD.INI"}) {
    RecordingInterface wi(std::string("XKIGwIniFile=") + name);
    ConfigurationSet* set = wi.getConfigurationSet();
    // hasUserIni tells only that the form named a file; Populated at zero shows that nothing was
    // loaded from it.
    EXPECT_TRUE(set->hasUserIni()) << name;
    EXPECT_EQ(set->userIni().Populated(), 0u) << name;
    EXPECT_STREQ(set->findPart("XKIGwQueue")->getValue(), "REQ") << name;
  }
  RecordingInterface wi("XKIGwIniFile=good.ini");
  EXPECT_EQ(wi.getConfigurationSet()->userIni().Populated(), 1u);
  EXPECT_STREQ(wi.getConfigurationSet()->findPart("XKIGwQueue")->getValue(), "GOOD");
}

TEST_F(ConfigurationSetTest, FileDirectoriesComeFromWznIniAlone) {
  mkdir(XK_DATA_ROOT "/inis", 0700);
  writeFile(XK_DATA_ROOT "/inis/u.ini", "XKIGwQueue INIS\n");
  writeFile("u.ini", "XKIGwQueue HERE\n");
  writeFile("wzn.ini", "XKIGwFileDirs " XK_DATA_ROOT "/inis\n");
  // u.ini exists in both places. The answer INIS shows that the directory in wzn.ini was searched
  // and the "." in the form was ignored.
  RecordingInterface wi("XKIGwIniFile=u.ini&XKIGwFileDirs=.");
  EXPECT_STREQ(wi.getConfigurationSet()->findPart("XKIGwQueue")->getValue(), "INIS");
  EXPECT_STREQ(wi.getConfigurationSet()->userIni().getIniFilePath(), XK_DATA_ROOT "/inis/");
}

TEST_F(ConfigurationSetTest, WznIniFoundOnTheSearchKeepsItsDirectory) {
  writeFile(XK_DATA_ROOT "/wzn.ini", "XKIGwQueue SEARCHED\n");
  // near.ini is written only beside the wzn.ini in the data root, so finding it proves that user
  // files are looked for where wzn.ini was found.
  writeFile(XK_DATA_ROOT "/near.ini", "XKIGwQueue NEAR\n");
  RecordingInterface wi("XKIGwIniFile=near.ini");
  ConfigurationSet* set = wi.getConfigurationSet();
  EXPECT_STREQ(set->defaultIni().getIniFilePath(), XK_DATA_ROOT "/");
  EXPECT_STREQ(set->findPart("XKIGwQueue")->getValue(), "NEAR") << "user files beside wzn.ini";
}

TEST_F(ConfigurationSetTest, AnEntryWithOnlyADescriptionIsNotValid) {
  writeFile("wzn.ini", "XKIGwQueue REQ\n");
  writeFile("u.ini", "XKIGwQueue #no value\n");
  EXPECT_EQ(lookup("XKIGwIniFile=u.ini", "XKIGwQueue"), "REQ");
  RecordingInterface wi("x=1");
  EXPECT_EQ(wi.getConfigurationSet()->validValue(nullptr), 0);
}

TEST_F(ConfigurationSetTest, HostileFormsChangeNothingBeyondTheRules) {
  writeFile("wzn.ini", "XKIGwQueue REQ\n");
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "XKIGwQueue=EVIL" + std::to_string(i) + "&";
  body += "XKIGwIniFile=%2Fetc%2Fpasswd&XKIGwIniFile=..%2Fwzn.ini&%&=&&%00=%00&XKIGwPVDRHTML=%2Fetc%2Fshadow";
  // The length is given because the text starts with NUL bytes, which would otherwise end it at
  // once: 2 + 10 + 1 + 3 = 16. With no & before it, it extends the last field and starts no new
  // one.
  body.append("\0\0XKIGwQueue=NUL", 16);
  RecordingInterface wi(body);
  ConfigurationSet* set = wi.getConfigurationSet();
  // The 10000 queue fields plus six from the tail, which is the count when the empty piece between
  // the two & signs adds none.
  EXPECT_EQ(set->formFields().size(), 10006u);
  EXPECT_STREQ(set->findPart("XKIGwQueue")->getValue(), "REQ");
  EXPECT_EQ(set->userIni().Populated(), 0u);
  EXPECT_EQ(set->findPart("XKIGwPVDRHTML"), nullptr);
}

}  // namespace
}  // namespace wzntest
