// Trace records: their exact bytes, the thread's function stack and history, and the classes
// that admit each record type.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "storage.h"
#include "threads.h"
#include "trace_fixture.h"

namespace {

using xktest::TraceRecord;
using xktest::traceWithMask;

// The bytes of a record with its two time words zeroed.
std::vector<uint8_t> withoutTime(const TraceRecord& r) {
  // The memset below touches bytes 8 to 15, so the record needs its full 16-byte header; a shorter
  // one would be written past its end.
  std::vector<uint8_t> b = r.bytes;
  std::memset(b.data() + 8, 0, 8);
  return b;
}

// Builds the expected image of a record: the words in the byte order of the machine, as
// TraceRecord::word reads them, then the tail bytes as they stand. No terminator is added, so a
// record that ends in a NUL needs a string built with an explicit length.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws, const std::string& tail = "") {
  std::vector<uint8_t> b(ws.size() * 4);
  size_t i = 0;
  // Copying with memcpy keeps the byte vector free of alignment rules; i moves on one word per
  // turn.
  for (uint32_t w : ws) std::memcpy(b.data() + 4 * i++, &w, 4);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

class TraceRecords : public xktest::TraceTest {};

// The low half of the hook word, 0x000B, is 11: 8 bytes of time and the 3 letters. With the first
// two words the record has 19 bytes, and one byte of padding brings it to 20.
TEST_F(TraceRecords, TextRecordIsTwentyBytesWithItsHookWord) {
  traceWithMask(0x8000);
  xtr_text("abc");
  auto texts = recordsOfType(0x06);
  ASSERT_FALSE(texts.empty());
  const TraceRecord& r = texts.back();
  EXPECT_EQ(withoutTime(r), words({0x30E7000B, 0x06000000, 0, 0}, "abc"));
  // The parsed record has lost its padding, so the padding can be checked only on the raw bytes of
  // the file.
  auto raw = xktest::readBytes(xktest::traceFilePath());
  EXPECT_EQ(raw.size() % 4, 0u) << "records are padded to 4 bytes";
  EXPECT_EQ(raw.back(), 0) << "the padding byte is zero";
}

TEST_F(TraceRecords, EntryAndExitHookRecordsCarryDepthPidAndThread) {
  traceWithMask(0x4 | 0x8 | 0x10);
  XIHT* t = xihPeekThreadEntry();
  // Read before the calls: an entry raises the depth and the exit lowers it again. Both records
  // are expected to carry this value, so the entry reports the depth before it counts itself and
  // the exit the depth after it has counted down.
  uint32_t depth = t->xihStackDepth;
  xtr_FNC_entry(XTR_FUNCTION_ID(23, 5), 7);
  xtr_FNC_retcode(XTR_EXIT_ID(23, 5), 0x20006119);
  auto entries = recordsOfType(0x02);
  auto exits = recordsOfType(0x05);
  ASSERT_FALSE(entries.empty());
  ASSERT_FALSE(exits.empty());
  uint32_t pid = uint32_t(getpid());
  // 0x0018 is 24 bytes after the first two words: two time words, then the caller's value, the
  // process id, the thread id and the depth. The type word holds 0x02 in its top byte, component
  // 23 below it and function 5 in the low bits.
  EXPECT_EQ(withoutTime(entries.back()),
            words({0x30DE0018, 0x02000000 | 23u << 16 | 5, 0, 0, 7, pid, t->xihTid, depth}));
  // The exit record has the same layout as the entry record, with the return code in word 4 where
  // the entry has its caller's value.
  EXPECT_EQ(withoutTime(exits.back()),
            words({0x30DE0018, 0x05000000 | 23u << 16 | 5, 0, 0, 0x20006119, pid, t->xihTid, depth}));
}

// A function number that no code of the services uses.
constexpr uint16_t kTestFunction = 1001;

// Writes one entry and one exit under an identity that the test can search for. It has the
// signature of a thread function, so the main thread can call it directly and a created thread can
// start in it.
void tracedCall(void*) {
  xtr_FNC_entry(XTR_FUNCTION_ID(23, kTestFunction), 0);
  xtr_FNC_retcode(XTR_EXIT_ID(23, kTestFunction), 0);
}

// A process whose settings have tracing on from before its start writes entry and exit
// records for its main thread as for the threads it creates.
TEST_F(TraceRecords, ProcessStartedWithTracingOnTracesEntriesAndExitsOfEveryThread) {
  // The mask has to be in the control segment before the child initialises, because the test is
  // about tracing that is already on at start-up.
  xktest::controlSegment()->earlyMask = 0xFFFFFFFF;
  int status = xktest::inChild([] {
    // The child ends the services first and then initialises them again, so that start-up itself
    // runs with the early mask in place.
    xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
    CHILD_CHECK(xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr,
                              nullptr) == 0);
    xehStopAsySignalMonitor();
    uint32_t mainTid = xihQueryThreadEntry()->xihTid, createdTid = 0;
    tracedCall(nullptr);
    CHILD_CHECK(xcsCreateThread(&createdTid, 1, tracedCall, nullptr) == 0);
    CHILD_CHECK(xcsWaitThread(createdTid) == 0);
    // The file is read after the wait for the created thread, so the records of both calls have
    // been written by then.
    const xktest::TraceFile trace = xktest::readTrace(xktest::traceFilePath());
    for (uint32_t tid : {mainTid, createdTid}) {
      size_t entries = 0, exits = 0;
      for (const auto& r : trace.records) {
        // The type is tested first because word() has no bounds check: word 6 lies at bytes 24 to
        // 27, which a short text record does not have.
        if (r.type() != xtrTYPE_FNC_ENTRY && r.type() != xtrTYPE_FNC_EXIT) continue;
        // Word 6 is the thread id. The mask 0xFFFFFF removes the type byte from word 1, which
        // leaves the same component and function number for the entry and the exit.
        if (r.word(6) != tid || (r.word(1) & 0xFFFFFF) != (23u << 16 | kTestFunction)) continue;
        entries += r.type() == xtrTYPE_FNC_ENTRY;
        exits += r.type() == xtrTYPE_FNC_EXIT;
      }
      // Exactly one of each: a thread whose records are missing fails here, and so does one whose
      // records are written twice.
      CHILD_CHECK(entries == 1 && exits == 1);
    }
    xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
    return 0;
  });
  traceWithMask(0);
  EXPECT_TRUE(xktest::exitedWith(status, 0));
}

TEST_F(TraceRecords, StartRecordOpensTheTraceWithBuildAndProgramTexts) {
  traceWithMask(0x34FFFF);
  // Called directly, so that the start record and its texts are written under the mask set above.
  xtrInitialize();
  auto starts = recordsOfType(0x15);
  ASSERT_FALSE(starts.empty());
  // Type 0x15, component 5 and the value 0x1000 in the low bits of the type word.
  EXPECT_EQ(starts.back().word(1), 0x15000000u | 5u << 16 | 0x1000);
  EXPECT_EQ(starts.back().word(0), 0x30DE0018u);
  auto texts = recordsOfType(0x06);
  ASSERT_GE(texts.size(), 2u);
  // The two texts are counted from the end of the file, so texts written earlier do not matter:
  // the build text is next to last and the program text last. rfind with position 0 looks for the
  // text at the very start, which makes it a prefix test.
  EXPECT_EQ(texts[texts.size() - 2].data().rfind("BuildDate ", 0), 0u);
  EXPECT_NE(texts[texts.size() - 2].data().find(" RunDate "), std::string::npos);
  EXPECT_EQ(texts.back().data().rfind("Program Name: ", 0), 0u);
}

// 4001 bytes become one piece of 4000 and one of 1. The length halves of the hook words count the
// 8 time bytes too: 0x0FA8 is 4008 and 0x0009 is 9.
TEST_F(TraceRecords, LongDataIsCutIntoPiecesOfFourThousandBytes) {
  traceWithMask(0x200);
  std::vector<uint8_t> area(4001, 0x5A);
  xtr_data(23, 9, area.data(), uint16_t(area.size()));
  auto data = recordsOfType(0x07);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].hook, 0x30E70FA8u);
  EXPECT_EQ(data[1].hook, 0x30E70009u);
  EXPECT_EQ(data[0].typeWord, 0x07000000u | 23u << 16 | 9);
  // 0x5A is the letter Z, so the second piece is the one byte left over.
  EXPECT_EQ(data[1].data(), "Z");
  auto raw = xktest::readBytes(xktest::traceFilePath());
  // The second record has 17 bytes and is padded to 20, so the file must end in three zero bytes.
  EXPECT_EQ(std::vector<uint8_t>(raw.end() - 3, raw.end()), std::vector<uint8_t>(3, 0));
}

TEST_F(TraceRecords, ParameterTextCarriesItsTerminatorAndTheThreadsFunction) {
  // The class 0x40000 does not admit a parameter record by itself; the bits 0x14 admit function
  // tracing for component 23, as the rows of the class table below show.
  traceWithMask(0x40000 | 0x14);
  XIHT* t = xihPeekThreadEntry();
  // xtr_parms has no argument for an identity. The one expected in the record's type word is taken
  // from these fields of the thread entry.
  t->xihParmComponent = 23;
  t->xihParmFunction = 76;
  t->xihParmDetail = 0;
  xtr_parms("a=%d", 5);
  auto parms = recordsOfType(0x1A);
  ASSERT_FALSE(parms.empty());
  // 0x000C is 12: 8 time bytes, the three characters of a=5 and the NUL. The explicit length 4
  // keeps that NUL in the expected string.
  EXPECT_EQ(withoutTime(parms.back()), words({0x30E7000C, 0x1A000000 | 23u << 16 | 76, 0, 0},
                                             std::string("a=5", 4)));
}

// Parameter records name the function that writes them, not whichever identity the thread
// stored last, also after a nested traced call has returned.
TEST_F(TraceRecords, ParameterRecordsCarryTheFunctionThatWritesThem) {
  traceWithMask(0x40000 | 0x80000 | 0xFFFF);
  XIHT* t = xihPeekThreadEntry();
  // An identity stored by hand before the calls, so that a record which merely took over the last
  // stored one would carry the wrong function.
  t->xihParmComponent = 23;
  t->xihParmFunction = 76;
  t->xihParmDetail = 0;
  void* p = nullptr;
  ASSERT_EQ(xcsGetMem(xk::fn::xcsBuildDumpPtr, 16, 0, &p), 0u);
  {
    // For the length of this block the thread runs as function 23/1001. The nested xcsFreeMem
    // writes a parameter record under its own identity, and the text after it must carry 1001
    // again.
    xk::FunctionTrace trace(xk::XkFunction{23, kTestFunction});
    xcsFreeMem(23, p);
    xtr_parms("after the nested call");
  }
  std::vector<uint32_t> functions;
  for (const auto& r : recordsOfType(0x1A)) functions.push_back(r.word(1) & 0xFFFFFF);
  // Packs component and number the way the low 24 bits of the type word hold them.
  auto id = [](xk::XkFunction f) { return uint32_t(f.component) << 16 | f.number; };
  // Comparing the whole list fixes the order and the number of the records as well as their
  // identities.
  EXPECT_EQ(functions, (std::vector<uint32_t>{id(xk::fn::xcsGetMem), id(xk::fn::xcsFreeMem),
                                              23u << 16 | kTestFunction}));
}

// The hook record carries the values 7, 0x20006119, 11 and 12 after the time; the fifth argument
// is not among its words. The three texts have types of their own, 0x10 to 0x12, so a null second
// text leaves out its record and the third keeps its type.
TEST_F(TraceRecords, MessageEventIsAHookRecordAndOneRecordPerText) {
  traceWithMask(0x34FFFF);
  xtr_message(23, 3, 7, 0x20006119, 0x41534D58, 11, 12, "first", nullptr, "third");
  auto header = recordsOfType(0x0E);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(withoutTime(header[0]),
            words({0x30EE0018, 0x0E000000 | 23u << 16 | 3, 0, 0, 7, 0x20006119, 11, 12}));
  auto first = recordsOfType(0x10), second = recordsOfType(0x11), third = recordsOfType(0x12);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(second.empty());
  ASSERT_EQ(third.size(), 1u);
  // 0x000D is 13: 8 time bytes and the five letters of the text, without a terminator.
  EXPECT_EQ(first[0].hook, 0x30E5000Du);
  EXPECT_EQ(third[0].data(), "third");
}

// A user-id flow (segment type 8) of 160 bytes with a password in its 12-byte field.
std::vector<uint8_t> userIdSegment() {
  // Blanks fill whatever is not set below, as in fixed-width text fields. The user name starts at
  // 32 and the password at 44. The password takes up all 12 bytes of its field, so a mask that was
  // one byte short would leave a letter to be found.
  std::vector<uint8_t> s(160, ' ');
  std::memcpy(s.data(), "TSH ", 4);
  s[9] = 8;
  std::memcpy(s.data() + 28, "UID ", 4);
  std::memcpy(s.data() + 32, "ALICE", 5);
  std::memcpy(s.data() + 44, "SECRETPASSWD", 12);
  return s;
}

TEST_F(TraceRecords, UserIdFlowIsTracedWithItsPasswordMasked) {
  traceWithMask(0x2);
  auto segment = userIdSegment();
  xtr_comm(xtrCOMM_SENT, segment.data(), uint32_t(segment.size()), "TO.QM1");
  auto header = recordsOfType(0x1D);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].data(), "Channel Name:TO.QM1\n");
  auto sent = recordsOfType(0x13);
  ASSERT_EQ(sent.size(), 1u);
  // The mask replaces the password byte for byte: the record keeps the segment's 160 bytes, and
  // the fields before the password stay where they were.
  std::string data = sent[0].data();
  ASSERT_EQ(data.size(), 160u);
  EXPECT_EQ(data.substr(44, 12), std::string(12, '*'));
  EXPECT_EQ(data.substr(32, 5), "ALICE");
  EXPECT_EQ(data.find("SECRET"), std::string::npos);
  EXPECT_EQ(std::memcmp(segment.data() + 44, "SECRETPASSWD", 12), 0) << "caller's data untouched";
}

TEST_F(TraceRecords, MessageFlowNamesItsLengthAndTransmissionQueueNames) {
  traceWithMask(0x2);
  std::vector<uint8_t> s(200, 0);
  // Type 4 makes this a message flow. The total length is read from offset 36 as a machine word
  // and the queue header is known by its mark at 48. Both names fill their 48 bytes without a NUL,
  // so they have to be copied by width and not as C strings.
  s[9] = 4;
  uint32_t total = 4321;
  std::memcpy(s.data() + 36, &total, 4);
  std::memcpy(s.data() + 48, "XQH ", 4);
  std::memset(s.data() + 56, 'Q', 48);
  std::memset(s.data() + 104, 'M', 48);
  xtr_comm(xtrCOMM_RECEIVED, s.data(), uint32_t(s.size()), "CHAN");
  auto header = recordsOfType(0x1D);
  // Two of the three records are checked by their text below; the third is covered by the count
  // alone.
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0].data(), "MESSAGE_DATA-\nMessageTotalLength:4321\n");
  EXPECT_EQ(header[1].data(), "XMIT_Q_DATA-\nRemoteQueueName:" + std::string(48, 'Q') +
                                  "\nRemoteQMgrName:" + std::string(48, 'M') + "\n");
  EXPECT_EQ(recordsOfType(0x14).size(), 1u);
}

TEST_F(TraceRecords, ShortSegmentsAreNeverReadPastTheirLength) {
  traceWithMask(0x2);
  // Index 9, the type, is the last byte there is. The length at 36 and the queue header at 48 lie
  // outside the area, so neither may be looked for, while the 10 bytes themselves are still
  // traced.
  uint8_t tiny[10] = {'T', 'S', 'H', ' ', 0, 0, 0, 0, 0, 4};  // a message type, but 10 bytes
  xtr_comm(xtrCOMM_SENT, tiny, sizeof tiny, "C");
  EXPECT_EQ(recordsOfType(0x1D).size(), 1u) << "only the channel name";
  EXPECT_EQ(recordsOfType(0x13)[0].data().size(), sizeof tiny);
}

TEST_F(TraceRecords, CommTraceWritesNothingForOtherDirectionsOrWithCommsOff) {
  traceWithMask(0x2);
  auto segment = userIdSegment();
  // 302 is neither of the two directions, so the call must write nothing although the class 0x2 is
  // on.
  xtr_comm(302, segment.data(), uint32_t(segment.size()), "C");
  // Now the direction is valid but the mask has lost the bit 0x2.
  traceWithMask(0x8000);
  xtr_comm(xtrCOMM_SENT, segment.data(), uint32_t(segment.size()), "C");
  EXPECT_TRUE(recordsOfType(0x1D).empty());
  EXPECT_TRUE(recordsOfType(0x13).empty());
}

// The same call is made under two masks that differ in one class: with 0x40000 the detail data is
// refused, with 0x80000 it is written.
TEST_F(TraceRecords, DetailDataNeedsTheDetailClassAtLevelTwo) {
  traceWithMask(0x14 | 0x200 | 0x40000);
  uint8_t area[4] = {1, 2, 3, 4};
  xtr_data_detail(23, 1, 2, area, 4);
  EXPECT_TRUE(recordsOfType(0x07).empty());
  traceWithMask(0x14 | 0x200 | 0x80000);
  xtr_data_detail(23, 1, 2, area, 4);
  EXPECT_EQ(recordsOfType(0x07).size(), 1u);
}

// Bit 0x1 admits the API entry, type 0x00, but not the function entry, type 0x02, which has a
// class of its own.
TEST_F(TraceRecords, WithOnlyTheApiClassOnlyApiEntriesAreWritten) {
  traceWithMask(0x1);
  xtr_API_entry(XTR_FUNCTION_ID(35, 1), 0);
  xtr_FNC_entry(XTR_FUNCTION_ID(23, 1), 0);
  EXPECT_EQ(recordsOfType(0x00).size(), 1u);
  EXPECT_TRUE(recordsOfType(0x02).empty());
}

class ThreadStackAndHistory : public xktest::TraceTest {};

TEST_F(ThreadStackAndHistory, FiftyFiveEntriesKeepFiftyAndCountOn) {
  XIHT* t = xihPeekThreadEntry();
  uint32_t base = t->xihStackDepth;
  // With fewer than 5 entries already on the stack, the loop below makes more than 50 and so
  // passes the last slot. It also keeps 55 - base, an unsigned value, from wrapping round.
  ASSERT_LT(base, 5u);
  for (uint32_t i = 0; i < 55 - base; ++i) xtr_FNC_entry(XTR_FUNCTION_ID(23, 100 + i), 0);
  EXPECT_EQ(t->xihStackDepth, 55u);
  uint32_t kept[XIHT_STACK_SLOTS];
  std::memcpy(kept, t->xihFunctionStack, sizeof kept);
  // The first new entry goes to slot base, so slot 49 holds the function 100 + 49 - base: 149 for
  // a base of 0, 147 for a base of 2. The entries after it raise the depth but are not stored.
  EXPECT_EQ(t->xihFunctionStack[49], XTR_FUNCTION_ID(23, 100 + 49 - base));
  // Five exits undo the five entries that were only counted, so the depth falls to 50 and the
  // stored slots must be unchanged. The id of the exits matches none of the new entries: an exit
  // lowers the depth whatever its id.
  for (int i = 0; i < 5; ++i) xtr_FNC_retcode(XTR_EXIT_ID(23, 1), 0);
  EXPECT_EQ(t->xihStackDepth, 50u);
  EXPECT_EQ(std::memcmp(kept, t->xihFunctionStack, sizeof kept), 0);
}

TEST_F(ThreadStackAndHistory, TheTwoHundredAndFirstEntryOverwritesSlotZero) {
  XIHT* t = xihPeekThreadEntry();
  // Starting from slot 0 makes the 200 entries fill the history exactly.
  t->xihHistoryIndex = 0;
  for (uint32_t i = 0; i < 200; ++i) xtr_FNC_entry(XTR_FUNCTION_ID(23, i % 300), 0);
  // The index stays at 200 after the last slot is filled. The next write wraps it: the record goes
  // to slot 0 and the index becomes 1.
  EXPECT_EQ(t->xihHistoryIndex, 200u);
  xtr_FNC_retcode(XTR_EXIT_ID(24, 7), 0x20006119);
  EXPECT_EQ(t->xihHistoryIndex, 1u);
  // The 32-bit shift drops the upper half of the return code, so 0x20006119 gives 0x61190000, to
  // which the exit id is added.
  EXPECT_EQ(t->xihTraceHistory[0], (0x20006119u << 16) + XTR_EXIT_ID(24, 7));
}

// An exit without an entry must not take the depth below 0, but it still uses up a slot of the
// history.
TEST_F(ThreadStackAndHistory, ExitAtDepthZeroStaysAtZeroAndIsRemembered) {
  XIHT* t = xihPeekThreadEntry();
  t->xihStackDepth = 0;
  uint32_t index = t->xihHistoryIndex;
  xtr_FNC_retcode(XTR_EXIT_ID(23, 4), 1);
  EXPECT_EQ(t->xihStackDepth, 0u);
  EXPECT_EQ(t->xihHistoryIndex, index + 1);
}

TEST_F(ThreadStackAndHistory, IdentifiersOutsideTheirFieldsAreBounded) {
  traceWithMask(0x34FFFF);
  xtr_FNC_entry(0xFFFFFFFFu, 0);  // garbage: component and function cut to their fields
  auto entries = recordsOfType(0x02);
  ASSERT_FALSE(entries.empty());
  // The component keeps 8 bits and the function number 10, so 1023 is the highest function a
  // record can name; the 1001 used by the tests above fits.
  EXPECT_EQ(entries.back().typeWord, 0x02000000u | 0xFFu << 16 | 0x3FF);
}

// One question to the class check, a mask with a record type and component, and its expected
// answer. The answer is a number and not a bool because it is compared directly with what
// xtrTestVDXTrace returns.
struct ClassCase {
  uint32_t mask;
  uint16_t type, component;
  uint32_t admitted;
};

// Readable case names in the test list, in place of a byte dump.
void PrintTo(const ClassCase& c, std::ostream* out) {
  *out << "mask 0x" << std::hex << c.mask << " type 0x" << c.type << std::dec << " component "
       << c.component << (c.admitted ? " admitted" : " refused");
}

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores.
// The mask and type are in hex and the component in decimal, as in Mask40014Type1aComponent23. Two
// rows that differ in the answer alone would get the same name.
std::string className(const ::testing::TestParamInfo<ClassCase>& info) {
  std::ostringstream name;
  name << "Mask" << std::hex << info.param.mask << "Type" << info.param.type << std::dec
       << "Component" << info.param.component;
  return name.str();
}

class TraceClasses : public xktest::TraceTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(TraceClasses, MaskAdmitsTheRecordTypesOfItsClasses) {
  const ClassCase& c = GetParam();
  // The mask is set straight in the control block because the test asks the class check for its
  // answer and reads no trace file.
  CSCtrl->xihTraceClassMask = c.mask;
  EXPECT_EQ(xtrTestVDXTrace(c.type, c.component), c.admitted)
      << "mask " << std::hex << c.mask << " type " << c.type << " component " << std::dec
      << c.component;
}

// Function records need a bit for the event and one for the component: 0x14 is 0x4 with 0x10 and
// admits an entry of component 23, while 0x24 is 0x4 with 0x20 and admits one of component 25.
// Exits need 0x8 in place of 0x4. The last row has a type that is refused even by the wide mask
// 0x34FFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceClasses,
    ::testing::Values(ClassCase{0x1, 0x00, 23, 1}, ClassCase{0x1, 0x02, 23, 0},
                      ClassCase{0x14, 0x02, 23, 1}, ClassCase{0x10, 0x02, 25, 0},
                      ClassCase{0x24, 0x02, 25, 1}, ClassCase{0x44, 0x01, 20, 1},
                      ClassCase{0x100004, 0x02, 36, 1}, ClassCase{0x104, 0x02, 31, 1},
                      ClassCase{0x104, 0x02, 40, 1}, ClassCase{0x84, 0x02, 19, 1},
                      ClassCase{0x18, 0x05, 24, 1}, ClassCase{0x4, 0x05, 24, 0},
                      ClassCase{0x200, 0x07, 23, 1}, ClassCase{0x400, 0x07, 23, 0},
                      ClassCase{0x200000, 0x07, 36, 1}, ClassCase{0x2000, 0x07, 0, 1},
                      ClassCase{0x8000, 0x06, 0, 1}, ClassCase{0x4000, 0x15, 5, 1},
                      ClassCase{0x1, 0x0E, 0, 1}, ClassCase{0x2, 0x14, 0, 1},
                      ClassCase{0x2, 0x1D, 0, 1}, ClassCase{0x40000, 0x1A, 23, 0},
                      ClassCase{0x40014, 0x1A, 23, 1}, ClassCase{0x40014, 0x1B, 23, 0},
                      ClassCase{0x80014, 0x1B, 23, 1}, ClassCase{0x14, 0x1C, 23, 1},
                      ClassCase{0x10000, 0x18, 0, 1}, ClassCase{0x34FFFF, 0x30, 23, 0}),
    className);

}  // namespace
