// Header items: byte images, chaining on and off a message, and the readers' checks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fjo_test_support.h"

namespace {

using fjotest::contents;
using fjotest::fill;
using fjotest::remaining;

// A byte image written field by field at the layout's offsets.
struct Image {
  std::string bytes;
  explicit Image(size_t n, char fill = '\0') : bytes(n, fill) {}
  // Overwrites in place without a terminator or padding, so the bytes after s keep the fill
  // character. The text must end within the image, or the string would grow and no longer have the
  // layout's length.
  Image& text(size_t at, const std::string& s) {
    bytes.replace(at, s.size(), s);
    return *this;
  }
  // The value goes in with the host's byte order. The copy is unchecked, so at + 4 must not pass
  // the end of the image.
  Image& i32(size_t at, int32_t v) {
    std::memcpy(&bytes[at], &v, 4);
    return *this;
  }
};

std::string blanks(size_t n) { return std::string(n, ' '); }

// A message of format "XKSTR   ", encoding and character set of its own, holding "abc".
FjoMessage stringMessage() {
  FjoMessage m;
  fill(m, "abc", "XKSTR   ");
  // Offset 3 is the end of "abc". A header written now still lands in front of the data, and the
  // offset moves along with it.
  m.setDataOffset(3);
  m.descriptor().characterSet = 850;
  return m;
}

// The header is 172 bytes, so the message grows to 172 + 3 = 175. Header and message swap
// descriptions: the message takes the header's format, encoding and character set, and the header
// keeps those of "abc" for the reader to put back.
TEST(DeadLetterHeader, WritingPutsItInFrontAndReadingRestoresTheChain) {
  FjoMessage m = stringMessage();
  FjoDeadLetterHeader dlh;
  dlh.setDestinationQueueName("Q1");
  ASSERT_TRUE(m.writeItem(dlh));
  EXPECT_EQ(m.messageLength(), 175u);
  EXPECT_EQ(m.dataOffset(), 175u);
  EXPECT_TRUE(m.formatIs("XKDEAD  "));
  EXPECT_EQ(m.descriptor().encoding, 546);
  EXPECT_EQ(m.descriptor().characterSet, 0);
  EXPECT_STREQ(dlh.format().text(), "XKSTR   ");
  Image image(172);
  // Offsets 108, 112 and 116 hold the displaced encoding, character set and format, which describe
  // the data behind the header.
  image.text(0, "DLH ").i32(4, 1).text(12, "Q1").i32(108, 546).i32(112, 850).text(116, "XKSTR   ");
  EXPECT_EQ(contents(m), image.bytes + "abc");

  // The write left the offset at the end, so it has to go back to 0 before the header can be read.
  m.setDataOffset(0);
  FjoDeadLetterHeader back;
  ASSERT_TRUE(m.readItem(back));
  EXPECT_TRUE(m.formatIs("XKSTR   "));
  EXPECT_EQ(m.descriptor().characterSet, 850);
  EXPECT_EQ(m.dataOffset(), 172u);
  EXPECT_STREQ(back.destinationQueueName().text(), "Q1");
}

// The fixed part is 108 bytes. "SRC" takes 108 to 110 and "DEST" 111 to 114, which gives the
// structure length of 115.
TEST(ReferenceHeader, StringsAreLaidOutAfterTheFixedPart) {
  FjoReferenceHeader rmh;
  rmh.setSourceName("SRC");
  rmh.setDestinationName("DEST");
  FjoMessage m;
  ASSERT_TRUE(m.writeItem(rmh));
  EXPECT_EQ(rmh.header().structureLength, 115);
  EXPECT_EQ(rmh.header().sourceNameOffset, 108);
  EXPECT_EQ(rmh.header().destinationNameOffset, 111);
  Image image(115);
  image.text(0, "RMH ").i32(4, 1).i32(8, 115).i32(12, 546).i32(16, 0).text(20, blanks(8));
  // Lengths and offsets come in pairs at 64/68, 72/76, 80/84 and 88/92. A string that was not set
  // has length 0 but still gets an offset, the place where the next string starts: 108 for the
  // first pair and 111 for the third.
  image.i32(28, 1).i32(68, 108).i32(72, 3).i32(76, 108).i32(84, 111).i32(88, 4).i32(92, 111);
  image.text(108, "SRCDEST");
  EXPECT_EQ(contents(m), image.bytes);
  EXPECT_TRUE(m.formatIs("XKHREF  "));
}

// A reference header image of 115 bytes with its strings, to be spoiled by each case.
Image referenceImage() {
  Image image(115);
  image.text(0, "RMH ").i32(4, 1).i32(8, 115).i32(12, 546).text(20, "XKSTR   ").i32(28, 1);
  image.i32(64, 0).i32(68, 108).i32(72, 3).i32(76, 108).i32(80, 0).i32(84, 111);
  image.i32(88, 4).i32(92, 111).text(108, "SRCDEST");
  return image;
}

// Each case spoils one field or cuts the message. Length 110 is an overrun because the strings end
// at 115, although the data is all there. A string of 40 bytes at 111 would end at 151, past the
// data. Offset 0x7FFFFFFF plus 4 exceeds a signed 32-bit integer, so a sum that wrapped negative
// would pass a plain upper bound.
TEST(ReferenceHeader, ReadsOnlyWhatTheDataHolds) {
  struct Case {
    const char* name;
    size_t field;
    int32_t value;
    size_t keep;  // bytes of the image in the message
    long reason;
  } cases[] = {
      {"whole header", 0, 0, 115, 0},
      {"structure length short of the strings", 8, 110, 115, XKRC_HEADER_STRING_OVERRUN},
      {"structure length past the data", 8, 200, 115, XKRC_INSUFFICIENT_DATA},
      {"negative structure length", 8, -1, 115, XKRC_INSUFFICIENT_DATA},
      {"negative string length", 72, -3, 115, XKRC_INSUFFICIENT_DATA},
      {"negative string offset", 76, -8, 115, XKRC_INSUFFICIENT_DATA},
      {"offset inside the fixed part", 92, 40, 115, XKRC_INSUFFICIENT_DATA},
      {"string past the data", 88, 40, 115, XKRC_INSUFFICIENT_DATA},
      {"offset near the top", 92, 0x7FFFFFFF, 115, XKRC_INSUFFICIENT_DATA},
      {"fixed part cut", 0, 0, 100, XKRC_INSUFFICIENT_DATA},
  };
  for (const Case& c : cases) {
    Image image = referenceImage();
    // Field 0 means that nothing is changed; the structure id at offset 0 is therefore not a field
    // this table can spoil.
    if (c.field != 0) image.i32(c.field, c.value);
    FjoMessage m;
    fill(m, image.bytes.substr(0, c.keep), "XKHREF  ");
    FjoReferenceHeader rmh;
    // The old name shows whether a refused read touched the object: it must still be there after a
    // failure and be replaced by "SRC" after a success.
    rmh.setSourceName("OLD");
    EXPECT_EQ(m.readItem(rmh), c.reason == 0) << c.name;
    EXPECT_EQ(rmh.reasonCode(), c.reason) << c.name;
    if (c.reason == 0) {
      EXPECT_STREQ(rmh.sourceName().text(), "SRC");
      EXPECT_STREQ(rmh.destinationName().text(), "DEST");
      EXPECT_EQ(m.dataOffset(), 115u);
      EXPECT_TRUE(m.formatIs("XKSTR   "));
    } else {
      EXPECT_EQ(m.dataOffset(), 0u) << c.name;
      EXPECT_STREQ(rmh.sourceName().text(), "OLD") << c.name;
      EXPECT_TRUE(m.formatIs("XKHREF  ")) << c.name;
    }
  }
}

// The cases repair one fault at a time. The first has all three wrong and must report the
// structure id, the second reports the encoding, the third the format, and the last reads cleanly.
// A reader that checked in another order would give a different reason in one of the first two.
TEST(Headers, ReadersCheckStructureIdThenEncodingThenFormat) {
  std::vector<std::unique_ptr<FjoHeader>> headers;
  headers.emplace_back(new FjoDeadLetterHeader);
  headers.emplace_back(new FjoReferenceHeader);
  headers.emplace_back(new FjoWorkHeader);
  headers.emplace_back(new FjoTELKBridgeHeader);
  headers.emplace_back(new FjoYORBridgeHeader);
  fjotest::traceOn();
  for (auto& h : headers) {
    FjoMessage written;
    ASSERT_TRUE(written.writeItem(*h));
    std::string image = contents(written);
    // The format in the descriptor is eight characters without a terminator. This copy supplies
    // one and lives as long as the cases that point into it.
    std::string format(written.descriptor().format, 8);
    struct Case {
      std::string bytes;
      const char* format;
      int32_t encoding;
      long reason;
    } cases[] = {{"XXXX" + image.substr(4), "WRONG   ", 273, XKRC_STRUC_ID_ERROR},
                 {image, "WRONG   ", 273, XKRC_ENCODING_ERROR},
                 {image, "WRONG   ", 546, XKRC_INCONSISTENT_FORMAT},
                 {image, format.c_str(), 546, 0}};
    for (const Case& c : cases) {
      FjoMessage m;
      fill(m, c.bytes, c.format);
      m.descriptor().encoding = c.encoding;
      h->clearErrorCodes();  // a success leaves the codes as they were
      EXPECT_EQ(m.readItem(*h), c.reason == 0);
      EXPECT_EQ(h->reasonCode(), c.reason) << format;
      if (c.reason != 0) {
        EXPECT_EQ(m.dataOffset(), 0u);
      }
    }
  }
  fjotest::traceOff();
  // Five class names times three texts make 15 expected trace lines, so a reader that reports
  // under another class's name fails here even if its reason codes are right.
  for (const char* name : {"FjoDeadLetterHeader", "FjoReferenceHeader", "FjoWorkHeader",
                           "FjoTELKBridgeHeader", "FjoYORBridgeHeader"})
    for (const char* what : {"wrong structure id", "wrong message encoding", "wrong message format"})
      EXPECT_TRUE(fjotest::traceHolds(std::string(name) + "::pasteIn (error): " + what))
          << name << " " << what;
}

// The header and the data need 172 + 10 = 182 bytes, two more than the lent 180. The refusal must
// come before anything is moved or described anew, so the message keeps its text and format and
// the header's own format stays blank.
TEST(Headers, LentBufferTooSmallForHeaderAndDataChangesNothing) {
  char lent[180];
  FjoMessage m;
  ASSERT_TRUE(m.useEmptyBuffer(lent, sizeof lent));
  ASSERT_TRUE(m.write(10, "0123456789"));
  m.setFormat("XKSTR");
  FjoDeadLetterHeader dlh;
  EXPECT_FALSE(m.writeItem(dlh));
  EXPECT_EQ(m.reasonCode(), XKRC_INSUFFICIENT_BUFFER);
  EXPECT_EQ(contents(m), "0123456789");
  EXPECT_TRUE(m.formatIs("XKSTR   "));
  EXPECT_STREQ(dlh.format().text(), "        ");
}

TEST(WorkHeader, DefaultImageHasBlankServiceFields) {
  FjoWorkHeader wih;
  FjoMessage m;
  ASSERT_TRUE(m.writeItem(wih));
  // The image starts out blank, so the numeric fields and the 16 zero bytes at 72 must be written
  // over it, while the service fields need nothing.
  Image image(120, ' ');
  image.text(0, "WIH ").i32(4, 1).i32(8, 120).i32(12, 546).i32(16, 0).i32(28, 0);
  image.text(72, std::string(16, '\0'));
  EXPECT_EQ(contents(m), image.bytes);
  // Four bytes are refused with a length error; a short token is not padded.
  EXPECT_FALSE(wih.setMessageToken(FjoBinary("1234", 4)));
  EXPECT_EQ(wih.reasonCode(), XKRC_BINARY_DATA_LENGTH_ERROR);
}

// Version 2 is the default and writes 180 bytes. Version 1 leaves out the last 16 and writes 164.
// Version 3 is refused and the object stays at 2.
TEST(TelkHeader, VersionDecidesTheWrittenLength) {
  FjoTELKBridgeHeader tih;
  EXPECT_FALSE(tih.setVersion(3));
  EXPECT_EQ(tih.reasonCode(), XKRC_BRIDGE_VERSION_ERROR);
  EXPECT_EQ(tih.version(), 2);
  FjoMessage two;
  ASSERT_TRUE(two.writeItem(tih));
  EXPECT_EQ(two.messageLength(), 180u);
  Image image(180, ' ');
  image.text(0, "TIH ").i32(4, 2).i32(8, 180).i32(12, 546).i32(16, 0).i32(28, 0);
  // The loop zeroes the eleven integers from 32 to 72 first; the next line then sets the four
  // whose defaults are not zero, so the order matters.
  for (size_t at = 32; at < 76; at += 4) image.i32(at, 0);
  image.i32(44, 0x111).i32(48, -2).i32(52, 1).i32(56, -1).text(76, std::string(8, '\0'));
  // These four integers, 164 to 179, are the part that a version 1 header does not have.
  for (size_t at = 164; at < 180; at += 4) image.i32(at, 0);
  EXPECT_EQ(contents(two), image.bytes);

  ASSERT_TRUE(tih.setVersion(1));
  FjoMessage one;
  ASSERT_TRUE(one.writeItem(tih));
  EXPECT_EQ(one.messageLength(), 164u);
  // The length is corrected in the written bytes alone, which lets the same object go back to
  // version 2 without its length being restored.
  EXPECT_EQ(tih.header().structureLength, 180) << "the object keeps its structure length";
  int32_t written;
  std::memcpy(&written, one.bufferPointer() + 8, 4);
  EXPECT_EQ(written, 164) << "a version-1 header says 164";
  EXPECT_FALSE(tih.setFacilityToken(FjoBinary("1234", 4)));
  EXPECT_EQ(tih.reasonCode(), XKRC_BINARY_DATA_LENGTH_ERROR);
}

// The reading object starts at version 2, so the length to demand has to come from the incoming
// bytes. With 10 bytes after it a version 1 header gives 174 in all, enough for 164 but short of
// 180; a reader that went by its own version would refuse it. With 20 bytes the total is 184, and
// the offset must still stop at 164.
TEST(TelkHeader, IncomingVersionDecidesTheReadLength) {
  FjoTELKBridgeHeader v1;
  v1.setVersion(1);
  FjoMessage source;
  ASSERT_TRUE(source.writeItem(v1));
  std::string one = contents(source);
  struct Case {
    const char* name;
    std::string bytes;
    long reason;
    unsigned int offset;
  } cases[] = {{"version 1 with data after it", one + std::string(20, 'd'), 0, 164},
               {"version 1 with little data after it", one + "0123456789", 0, 164},
               {"version 2 cut short", Image(170).text(0, "TIH ").i32(4, 2).bytes, XKRC_INSUFFICIENT_DATA, 0},
               {"version 3", Image(200).text(0, "TIH ").i32(4, 3).bytes, XKRC_BRIDGE_VERSION_ERROR, 0},
               {"no version", "TIH ", XKRC_INSUFFICIENT_DATA, 0}};
  for (const Case& c : cases) {
    FjoMessage m;
    fill(m, c.bytes, "XKTELK  ");
    FjoTELKBridgeHeader tih;  // version 2
    EXPECT_EQ(m.readItem(tih), c.reason == 0) << c.name;
    EXPECT_EQ(tih.reasonCode(), c.reason) << c.name;
    EXPECT_EQ(m.dataOffset(), c.offset) << c.name;
    // A success takes over the incoming version 1, while a refusal leaves the object at its own 2.
    EXPECT_EQ(tih.version(), c.reason == 0 ? 1 : 2) << c.name;
  }
}

TEST(YorHeader, NewHeaderCarriesItsStatusBytes) {
  FjoYORBridgeHeader yih;
  FjoMessage m;
  yih.setLogicalTerminalOverride("LT");
  ASSERT_TRUE(m.writeItem(yih));
  Image image(84, ' ');
  image.text(0, "YIH ").i32(4, 1).i32(8, 84).i32(12, 546).i32(16, 0).i32(28, 0);
  // A terminal name that has been set is filled up with zero bytes, unlike the untouched fields,
  // which stay blank. That is why it reads back as "LT" while the authenticator reads as eight
  // blanks.
  image.text(32, std::string("LT") + std::string(6, '\0')).text(64, std::string(16, '\0'));
  image.text(80, " 0C ");
  EXPECT_EQ(contents(m), image.bytes);
  EXPECT_STREQ(yih.logicalTerminalOverride().text(), "LT");
  EXPECT_STREQ(yih.authenticator().text(), "        ");
  EXPECT_FALSE(yih.setTransactionInstanceId(FjoBinary("1234", 4)));
  EXPECT_EQ(yih.reasonCode(), XKRC_BINARY_DATA_LENGTH_ERROR);
}

TEST(Headers, ChainWrappedAndUnwrappedRestoresEachStep) {
  FjoMessage m;
  FjoString data("payload");
  ASSERT_TRUE(m.writeItem(data));
  m.descriptor().characterSet = 1208;
  FjoDeadLetterHeader dlh;
  FjoReferenceHeader rmh;
  rmh.setSourceName("S");
  rmh.setDestinationEnvironment("ENV");
  FjoWorkHeader wih;
  FjoTELKBridgeHeader tih1, tih2;
  tih1.setVersion(1);
  FjoYORBridgeHeader yih;
  std::vector<FjoHeader*> chain = {&dlh, &rmh, &wih, &tih1, &tih2, &yih};
  struct Step {
    std::string format;
    int32_t encoding, characterSet;
  };
  std::vector<Step> described;
  for (FjoHeader* h : chain) {
    // The description is recorded before the write, since that is what the header takes over and
    // its reader has to restore.
    described.push_back({std::string(m.descriptor().format, 8), m.descriptor().encoding,
                         m.descriptor().characterSet});
    ASSERT_TRUE(m.writeItem(*h));
  }
  EXPECT_TRUE(m.formatIs("XKYOR   "));
  m.setDataOffset(0);
  FjoDeadLetterHeader dlhIn;
  FjoReferenceHeader rmhIn;
  FjoWorkHeader wihIn;
  FjoTELKBridgeHeader tih1In, tih2In;
  FjoYORBridgeHeader yihIn;
  // Each header goes in front of those before it, so the last one written is read first. tih1In
  // starts at version 2 and must still read the version 1 header at its place in the chain.
  std::vector<FjoHeader*> readers = {&yihIn, &tih2In, &tih1In, &wihIn, &rmhIn, &dlhIn};
  for (size_t i = 0; i < readers.size(); ++i) {
    ASSERT_TRUE(m.readItem(*readers[i])) << i;
    // The steps are taken from the end: i = 0 compares with described[5], the state just before
    // yih was written, and i = 5 with described[0], that of the payload.
    const Step& s = described[described.size() - 1 - i];
    EXPECT_EQ(std::string(m.descriptor().format, 8), s.format) << i;
    EXPECT_EQ(m.descriptor().encoding, s.encoding) << i;
    EXPECT_EQ(m.descriptor().characterSet, s.characterSet) << i;
  }
  EXPECT_STREQ(rmhIn.destinationEnvironment().text(), "ENV");
  EXPECT_EQ(tih1In.version(), 1);
  FjoString back;
  ASSERT_TRUE(m.readItem(back));
  EXPECT_STREQ(back.text(), "payload");
}

// Each original is changed after it was copied, except the dead-letter header, where only the
// copied value is checked. Sharing matters most for the reference header, whose names have
// variable length; copy construction and assignment are tried separately.
TEST(Headers, CopiesAndAssignmentsOwnTheirStorage) {
  FjoReferenceHeader rmh;
  rmh.setSourceName("SOURCE");
  FjoReferenceHeader copy(rmh), assigned;
  assigned = rmh;
  rmh.setSourceName("CHANGED");
  EXPECT_STREQ(copy.sourceName().text(), "SOURCE");
  EXPECT_STREQ(assigned.sourceName().text(), "SOURCE");
  FjoTELKBridgeHeader tih;
  tih.setTransactionIdentifier("TX01");
  FjoTELKBridgeHeader tihCopy(tih);
  tih.setTransactionIdentifier("TX02");
  EXPECT_STREQ(tihCopy.transactionIdentifier().text(), "TX01");
  FjoDeadLetterHeader dlh;
  dlh.setHeaderFlags(7);
  FjoDeadLetterHeader dlhCopy(dlh);
  EXPECT_EQ(dlhCopy.headerFlags(), 7);
  FjoWorkHeader wih;
  wih.setServiceName("SVC");
  FjoWorkHeader wihCopy = wih;
  wih.setServiceName("OTHER");
  // The service name comes back at its full width of 3 + 29 = 32 characters, whereas the
  // authenticator below comes back without padding.
  EXPECT_EQ(std::string(wihCopy.serviceName().text()), "SVC" + blanks(29));
  FjoYORBridgeHeader yih;
  yih.setAuthenticator("PW");
  FjoYORBridgeHeader yihCopy;
  yihCopy = yih;
  yih.setAuthenticator("XX");
  EXPECT_EQ(std::string(yihCopy.authenticator().text()), "PW");
}

// A trigger message image with the given application type.
std::string triggerImage(int32_t applicationType) {
  Image image(684);
  // The queue name is padded with blanks to 48, but the process name is followed by zero bytes, so
  // the image holds both kinds of padding.
  image.text(0, "TM  ").i32(4, 1).text(8, "Q1" + blanks(46)).text(56, "PROC");
  image.i32(168, applicationType).text(172, "/bin/app").text(556, "user data");
  return image.bytes;
}

// The field is four characters wide. Shorter numbers are set to the right, so 6 becomes three
// blanks and a 6, while 12345 keeps its first four digits and loses the 5.
TEST(Trigger, CharacterFormCarriesTheApplicationTypeAsDecimalText) {
  struct Case {
    int32_t type;
    const char* text;
  } cases[] = {{6, "   6"}, {12345, "1234"}, {-1, "  -1"}};
  for (const Case& c : cases) {
    FjoMessage m;
    fill(m, triggerImage(c.type), "XKTRIG  ");
    FjoTrigger trigger;
    ASSERT_TRUE(m.readItem(trigger));
    EXPECT_STREQ(trigger.queueName().text(), "Q1");
    XKTMC2 form;
    ASSERT_TRUE(trigger.copyOut(&form));
    EXPECT_EQ(std::string(form.applicationType, 4), c.text);
    EXPECT_EQ(std::string(form.eyeCatcher, 8), "TMC    2");
    EXPECT_EQ(std::string(form.queueName, 48), "Q1" + blanks(46));
    // The zero bytes after "PROC" in the image have become blanks here. The form's fields have no
    // terminator, so each comparison gives its length.
    EXPECT_EQ(std::string(form.processName, 48), "PROC" + blanks(44));
    EXPECT_EQ(std::string(form.applicationId, 8), "/bin/app");
    EXPECT_EQ(std::string(form.queueManagerName, 48), blanks(48));
  }
  FjoTrigger trigger;
  EXPECT_FALSE(trigger.copyOut(static_cast<XKTMC2*>(nullptr)));
  EXPECT_EQ(trigger.reasonCode(), XKRC_NULL_POINTER);
}

// A trigger message replaces what was there, where a header goes in front: the 1000 bytes of 'z'
// are gone and 684 remain. The image has no process name and application type 0, so the refused
// read must not have left "PROC" or 6 in the object.
TEST(Trigger, ReadChecksAndWriteReplacesTheMessage) {
  FjoMessage m;
  fill(m, triggerImage(6), "XKTRIG  ");
  m.descriptor().encoding = 273;
  FjoTrigger trigger;
  EXPECT_FALSE(m.readItem(trigger));
  EXPECT_EQ(trigger.reasonCode(), XKRC_ENCODING_ERROR);
  FjoMessage other;
  fill(other, std::string(1000, 'z'), "XKSTR   ");
  trigger.setQueueName("TRIGGERED.Q");
  ASSERT_TRUE(other.writeItem(trigger));
  EXPECT_EQ(other.messageLength(), 684u);
  EXPECT_TRUE(other.formatIs("XKTRIG  "));
  Image image(684);
  image.text(0, "TM  ").i32(4, 1).text(8, "TRIGGERED.Q");
  EXPECT_EQ(contents(other), image.bytes);
  FjoTrigger copy(trigger);
  trigger.setQueueName("CHANGED");
  EXPECT_STREQ(copy.queueName().text(), "TRIGGERED.Q");
}

}  // namespace
