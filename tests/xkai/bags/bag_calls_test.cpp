// The exported bag calls: their parameter checks, in order, and what they leave behind.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs/child_process.h"
#include "bag.h"
#include "name_tables.h"
#include "xkbag.h"
#include "xkrc.h"

namespace {

// The codes of the latest call. Both start at -9, which matches no expected pair, so a first call
// that writes neither of them fails its check.
struct Codes {
  int32_t cc = -9;
  int32_t rc = -9;
  bool is(int32_t c, int32_t r) const { return cc == c && rc == r; }
};

// A page that cannot be touched, for the pointer checks.
class Guarded {
 public:
  Guarded() {
    // With PROT_NONE a read or a write of the page raises SIGSEGV. A call given this address must
    // therefore find out that it is unusable without touching it directly, or the test process
    // ends.
    page_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Guarded() { munmap(page_, 4096); }
  template <typename T>
  T* as() const { return static_cast<T*>(page_); }

 private:
  void* page_;
};

// Each test gets a fresh admin bag and a fresh plain bag, as many rules differ between the two
// kinds. c_ is overwritten by every call, so a check has to follow its call directly.
class BagCalls : public ::testing::Test {
 protected:
  // The first call starts the common services, which read the data root's uyl.ini.
  static void SetUpTestSuite() { xktest::prepareDataRoot(); }
  void SetUp() override {
    xkCreateBag(XKCBO_ADMIN_BAG, &admin_, &c_.cc, &c_.rc);
    ASSERT_TRUE(c_.is(0, 0)) << c_.cc << " " << c_.rc;
    xkCreateBag(XKCBO_NONE, &plain_, &c_.cc, &c_.rc);
    ASSERT_TRUE(c_.is(0, 0)) << c_.cc << " " << c_.rc;
  }
  void TearDown() override {
    // The delete goes through the handle's address and replaces the handle, so the loop takes
    // pointers to the members and not copies.
    for (XKHBAG* h : {&admin_, &plain_}) xkDeleteBag(h, &c_.cc, &c_.rc);
  }
  Codes c_;
  XKHBAG admin_ = XKHB_NONE, plain_ = XKHB_NONE;
  Guarded guarded_;
};

TEST_F(BagCalls, CreateRefusesSystemAndAdminCommandOptions) {
  // 0x11 joins two bits, 0x10 and 0x01, and -1 sets every bit. The internal zaiCreateBag is less
  // strict: bag_test.cpp creates a bag with 0x28, which contains the 0x20 refused here.
  for (int32_t options : {0x20, 0x11, 0x40, -1}) {
    XKHBAG h = 12345;
    xkCreateBag(options, &h, &c_.cc, &c_.rc);
    EXPECT_TRUE(c_.is(2, XKRC_OPTIONS_ERROR)) << options;
    // A refused create leaves the caller's handle as it was.
    EXPECT_EQ(h, 12345);
  }
  // Options of 0 are valid, so the reason can only come from the address for the new handle. It is
  // the same reason as for a bad handle.
  xkCreateBag(0, guarded_.as<XKHBAG>(), &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));
  int32_t options = 0;
  xkInquireInteger(admin_, XKIASY_BAG_OPTIONS, XKIND_NONE, &options, &c_.cc, &c_.rc);
  EXPECT_EQ(options, 0x0F);
}

TEST_F(BagCalls, BadHandlesGiveHbagError) {
  XKHBAG deleted = XKHB_NONE;
  xkCreateBag(0, &deleted, &c_.cc, &c_.rc);
  // The delete overwrites its argument with XKHB_UNUSABLE. The copy keeps the old number, to show
  // further down that a stale handle is refused as well.
  XKHBAG copy = deleted;
  xkDeleteBag(&deleted, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  EXPECT_EQ(deleted, XKHB_UNUSABLE);
  xkDeleteBag(&deleted, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));
  // The list mixes the two reserved values, zero, a handle that was once valid and two numbers
  // that were not handed out here. An add, an inquiry and a count must each refuse all of them.
  for (XKHBAG bad : {XKHB_NONE, XKHB_UNUSABLE, 0, copy, 0x7FFFFFFF, 0x12345}) {
    int32_t value;
    xkAddInteger(bad, 1, 1, &c_.cc, &c_.rc);
    EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR)) << bad;
    xkInquireInteger(bad, -1, 0, &value, &c_.cc, &c_.rc);
    EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR)) << bad;
    xkCountItems(bad, XKSEL_ANY_SELECTOR, &value, &c_.cc, &c_.rc);
    EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR)) << bad;
  }
}

TEST_F(BagCalls, AddStringLengths) {
  // A length of -1 has the call measure the string up to its first null, so "ABC\0DEF" is stored
  // as three characters. The next negative length, -2, has no such meaning and is an error.
  xkAddString(plain_, 3000, -1, "ABC\0DEF", &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  char buffer[8];
  int32_t length = 0;
  xkInquireString(plain_, 3000, 0, 8, buffer, &length, nullptr, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  EXPECT_EQ(length, 3);
  xkAddString(plain_, 3000, -2, "A", &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_LENGTH_ERROR));
  // The four bytes named by the length must be readable, which is checked before the string is
  // copied.
  xkAddString(plain_, 3000, 4, guarded_.as<char>(), &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_ERROR));
  // Negative selectors belong to the system items, so a user item cannot be added under one, even
  // in a plain bag.
  xkAddString(plain_, -1, 1, "A", &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SELECTOR_OUT_OF_RANGE));
  xkAddString(admin_, 5, 1, "A", &c_.cc, &c_.rc);  // an integer selector of an admin bag
  EXPECT_TRUE(c_.is(2, XKRC_SELECTOR_OUT_OF_RANGE));
  // Adding a string looks at the bag's own character set item. With -1 there, an otherwise valid
  // add is refused.
  xkSetInteger(plain_, XKIASY_CODED_CHAR_SET_ID, XKIND_NONE, -1, &c_.cc, &c_.rc);
  xkAddString(plain_, 3001, 1, "A", &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_CODED_CHAR_SET_ID_ERROR));
}

// System items are not all alike: the options item is fixed once the bag exists, while the command
// item may be set.
TEST_F(BagCalls, SetIntegerOnSystemItems) {
  xkSetInteger(plain_, XKIASY_BAG_OPTIONS, XKIND_NONE, 1, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SYSTEM_ITEM_NOT_ALTERABLE));
  xkSetInteger(plain_, XKIASY_COMMAND, XKIND_NONE, 13, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
}

// The plain bag holds just its system items here. A wildcard for user or all selectors is refused
// for its index, the system selectors for being out of range, and deleting all items of the absent
// selector 77 counts as success.
TEST_F(BagCalls, DeleteItemSelectorAndIndexRules) {
  const struct {
    int32_t selector, index, rc;
  } cases[] = {{-1, 0, XKRC_SELECTOR_OUT_OF_RANGE},
               {XKSEL_ANY_SELECTOR, XKIND_ALL, XKRC_INDEX_ERROR},
               {XKSEL_ANY_USER_SELECTOR, XKIND_NONE, XKRC_INDEX_ERROR},
               {XKSEL_ANY_SYSTEM_SELECTOR, 0, XKRC_SELECTOR_OUT_OF_RANGE},
               {77, XKIND_ALL, 0}};
  for (const auto& c : cases) {
    xkDeleteItem(plain_, c.selector, c.index, &c_.cc, &c_.rc);
    EXPECT_EQ(c_.rc, c.rc) << c.selector << "/" << c.index;
  }
  // An admin bag limits its selectors to ranges, and 6001 lies outside them. The plain bag above
  // took 77 without such a complaint.
  xkDeleteItem(admin_, 6001, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SELECTOR_OUT_OF_RANGE));
}

// An inquiry is stored as an integer item under XKIACF_INQUIRY whose value is the selector asked
// for, so 2016 comes back as a value. The range check applies to that value: 4001 is refused.
TEST_F(BagCalls, InquiriesBelongToAdminBags) {
  xkAddInquiry(plain_, 2016, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BAG_WRONG_TYPE));
  xkAddInquiry(admin_, 4001, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SELECTOR_OUT_OF_RANGE));
  xkAddInquiry(admin_, 2016, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  int32_t value = 0;
  xkInquireInteger(admin_, XKIACF_INQUIRY, XKIND_NONE, &value, &c_.cc, &c_.rc);
  EXPECT_EQ(value, 2016);
}

// Each output has a reason of its own, so a caller can tell which argument was bad. A step after
// the first keeps the earlier arguments valid, which makes the reason point at one pointer.
TEST_F(BagCalls, InquireStringChecksLengthBeforeBuffer) {
  xkAddString(plain_, 3000, 2, "AB", &c_.cc, &c_.rc);
  int32_t length = 0, ccsid = 0;
  char buffer[4];
  // Both the length and the buffer are unusable here, and the length is the one reported.
  xkInquireString(plain_, 3000, 0, -1, nullptr, &length, nullptr, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_LENGTH_ERROR));
  xkInquireString(plain_, 3000, 0, 4, guarded_.as<char>(), &length, nullptr, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_ERROR));
  xkInquireString(plain_, 3000, 0, 4, buffer, guarded_.as<int32_t>(), nullptr, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_STRING_LENGTH_ERROR));
  xkInquireString(plain_, 3000, 0, 4, buffer, &length, guarded_.as<int32_t>(), &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_CODED_CHAR_SET_ID_ERROR));
  xkInquireString(plain_, 3000, 0, 4, buffer, &length, &ccsid, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  // The value is padded with blanks to the full buffer size and gets no terminating null, hence
  // the string built with an explicit length of 4.
  EXPECT_EQ(std::string(buffer, 4), "AB  ");
}

TEST_F(BagCalls, OutputsMustBeWritable) {
  int32_t* bad = guarded_.as<int32_t>();
  int32_t ok = 0;
  xkInquireInteger(plain_, -1, 0, bad, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ITEM_VALUE_ERROR));
  // The bag has no item 4001, yet the reason is about the output pointer: it is checked before the
  // search.
  xkInquireBag(plain_, 4001, 0, bad, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ITEM_VALUE_ERROR));
  // The two outputs are made bad in turn, first the selector and then the type, to tell their
  // reasons apart.
  xkInquireItemInfo(plain_, -1, 0, bad, &ok, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_OUT_SELECTOR_ERROR));
  xkInquireItemInfo(plain_, -1, 0, &ok, bad, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ITEM_TYPE_ERROR));
  xkCountItems(plain_, -1, bad, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ITEM_COUNT_ERROR));
  // -9 is one below -8, the lowest selector of the system items.
  xkCountItems(plain_, -9, &ok, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SELECTOR_NOT_SUPPORTED));
  xkCountItems(plain_, XKSEL_ANY_SYSTEM_SELECTOR, &ok, &c_.cc, &c_.rc);
  EXPECT_EQ(ok, 8);
}

TEST_F(BagCalls, TruncateCountMustNotBeNegative) {
  xkTruncateBag(plain_, -1, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ITEM_COUNT_ERROR));
  // Zero is the smallest valid count and succeeds even though the bag has no user items to remove.
  xkTruncateBag(plain_, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
}

// A bag through a caller's buffer and back: the length needed from a buffer of 0, then the
// checks of both calls in order.
TEST_F(BagCalls, BufferRoundTripAndItsChecks) {
  xkAddString(admin_, 2016, -1, "Q1", &c_.cc, &c_.rc);
  xkSetInteger(admin_, XKIASY_COMMAND, XKIND_NONE, 13, &c_.cc, &c_.rc);
  int32_t length = -1;
  xkBagToBuffer(XKHB_NONE, admin_, 0, nullptr, &length, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_LENGTH_ERROR));
  // The call fails for want of room but still reports the length needed: 36 bytes of header and 24
  // for the string item. A caller can thus ask with a buffer of 0, allocate, and call again.
  EXPECT_EQ(length, 60);
  std::vector<uint8_t> buffer(static_cast<size_t>(length));
  xkBagToBuffer(XKHB_NONE, admin_, length, buffer.data(), &length, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  // The first argument is the options bag, and a bag that is no options bag is refused there.
  xkBagToBuffer(admin_, admin_, length, buffer.data(), &length, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_OPTIONS_ERROR));
  // Eight bytes would also be too few, but the buffer's address is reported first.
  xkBagToBuffer(XKHB_NONE, admin_, 8, guarded_.as<char>(), &length, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_ERROR));
  // The buffer length of 0 would be an error too; the address for the length comes before it.
  xkBagToBuffer(XKHB_NONE, admin_, 0, nullptr, guarded_.as<int32_t>(), &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_DATA_LENGTH_ERROR));

  xkBufferToBag(XKHB_NONE, length, buffer.data(), plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(0, 0));
  int32_t command = 0;
  // The command travels in the message header, not as an item, and comes back as the plain bag's
  // system item.
  xkInquireInteger(plain_, XKIASY_COMMAND, XKIND_NONE, &command, &c_.cc, &c_.rc);
  EXPECT_EQ(command, 13);
  xkBufferToBag(XKHB_NONE, -1, buffer.data(), plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_LENGTH_ERROR));
  xkBufferToBag(XKHB_NONE, 8, guarded_.as<char>(), plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_BUFFER_ERROR));
  xkBufferToBag(XKHB_NONE, length, buffer.data(), XKHB_NONE, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));
  xkBufferToBag(plain_, length, buffer.data(), plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_OPTIONS_ERROR));
}

// A structure whose version-1 length ends at an inaccessible page, so that a check for its
// whole version 2 fails.
template <typename T>
T* atPageEnd(void* twoPages, uint32_t length, int32_t version) {
  // The structure starts 4096 - length bytes into the first page, so the byte just past it is the
  // first protected one. The caller must pass two adjacent pages of 4096 bytes, and keeps
  // ownership of them. A second call on the same pages overwrites the structure made by the first.
  mprotect(static_cast<uint8_t*>(twoPages) + 4096, 4096, PROT_NONE);
  auto* p = reinterpret_cast<T*>(static_cast<uint8_t*>(twoPages) + 4096 - length);
  std::memset(static_cast<void*>(p), 0, length);
  p->version = version;
  return p;
}

// The connection and queue handles are 0 throughout, which works because each call fails in its
// checks before a queue is needed. The descriptor is changed step by step, and later steps rely on
// what earlier ones left in it.
TEST_F(BagCalls, PutAndGetCheckDescriptorsAndOptions) {
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo{};
  std::memcpy(pmo.eyeCatcher, "PMO ", 4);
  pmo.version = 1;
  XKGMO gmo = XKGMO_DEFAULT;
  std::memcpy(md.format, "XKSTR   ", 8);
  xkPutBag(0, 0, &md, &pmo, admin_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_FORMAT_NOT_SUPPORTED));
  std::memcpy(md.format, "XKADMIN ", 8);
  // The encoding stays 273 for the rest of the test, so a later step that gives another reason
  // also shows that its check comes before the one for the encoding.
  md.encoding = 273;
  xkPutBag(0, 0, &md, &pmo, admin_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ENCODING_NOT_SUPPORTED));
  xkPutBag(0, 0, guarded_.as<XKMD>(), &pmo, admin_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_MD_ERROR));
  // The put reports the missing bag before the bad encoding.
  xkPutBag(0, 0, &md, &pmo, XKHB_NONE, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));

  void* pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Version 2 promises more bytes than XKMD_LENGTH_1, and these lie in the protected page.
  XKMD* shortMd = atPageEnd<XKMD>(pages, XKMD_LENGTH_1, 2);
  xkGetBag(0, 0, shortMd, &gmo, plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_MD_ERROR));
  // This reuses the pages and wipes shortMd, which is no longer needed.
  XKGMO* shortGmo = atPageEnd<XKGMO>(pages, XKGMO_LENGTH_2, 3);
  xkGetBag(0, 0, &md, shortGmo, plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_GMO_ERROR));
  munmap(pages, 8192);

  gmo.options = 0x40;
  xkGetBag(0, 0, &md, &gmo, plain_, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_OPTIONS_ERROR));
  gmo.options = 0x4000;
  // Unlike the put, the get reports the encoding before the missing bag.
  xkGetBag(0, 0, &md, &gmo, XKHB_NONE, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_ENCODING_NOT_SUPPORTED));
  xk::bag::BagHandle system = 0;
  // The exported create refuses system bags, so the internal one has to make it.
  xk::bag::zaiCreateBag(xk::bag::kSystemBag, &system, &c_.cc, &c_.rc);
  // The descriptor and options are those of the previous get. A system bag is turned down before
  // the encoding is looked at.
  xkGetBag(0, 0, &md, &gmo, system, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SYSTEM_BAG_NOT_ALTERABLE));
  xkDeleteBag(&system, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SYSTEM_BAG_NOT_DELETABLE));
  xkClearBag(system, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SYSTEM_BAG_NOT_ALTERABLE));
  xkAddInteger(system, 1, 1, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SYSTEM_BAG_NOT_ALTERABLE));
  // xkDeleteBag has just refused this bag, so the internal call must free it.
  xk::bag::zaiDeleteBag(&system, &c_.cc, &c_.rc);
}

// The bad bag moves through the arguments: first the admin bag, then the response bag, then the
// options bag.
TEST_F(BagCalls, ExecuteChecksItsBagsBeforeAnyQueue) {
  xkExecute(0, 13, XKHB_NONE, XKHB_NONE, plain_, 0, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));
  xkExecute(0, 13, XKHB_NONE, admin_, XKHB_NONE, 0, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));
  xkExecute(0, 13, 0x7FFFFFFF, admin_, plain_, 0, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_HBAG_ERROR));
  xk::bag::BagHandle system = 0;
  xk::bag::zaiCreateBag(xk::bag::kSystemBag, &system, &c_.cc, &c_.rc);
  xkExecute(0, 13, XKHB_NONE, admin_, system, 0, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_SYSTEM_BAG_NOT_ALTERABLE));
  xk::bag::zaiDeleteBag(&system, &c_.cc, &c_.rc);
  XKHBAG options = XKHB_NONE;
  xkCreateBag(0, &options, &c_.cc, &c_.rc);
  // Selector 1 is not an option the call knows, so a valid bag with this item is still refused as
  // an options bag.
  xkAddInteger(options, 1, 1, &c_.cc, &c_.rc);
  xkExecute(0, 13, options, admin_, plain_, 0, 0, &c_.cc, &c_.rc);
  EXPECT_TRUE(c_.is(2, XKRC_OPTIONS_ERROR));
  xkDeleteBag(&options, &c_.cc, &c_.rc);
  xkExecute(0, 13, XKHB_NONE, plain_, admin_, 0, 0, &c_.cc, &c_.rc);  // type 8
  EXPECT_TRUE(c_.is(2, XKRC_COMMAND_TYPE_ERROR));
}

TEST(PadAndTrim, Calls) {
  // There is no fixture here, so the test prepares the data root itself before its first call.
  xktest::prepareDataRoot();
  Codes c;
  char buffer[8];
  xkPad("ABC", 6, buffer, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(0, 0));
  EXPECT_EQ(std::string(buffer, 6), "ABC   ");
  // Truncation is a warning with code 1, and the first four characters are still delivered. The
  // exact fit further down gives no warning, as no room for a null is needed.
  xkPad("ABCDEFGH", 4, buffer, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(1, XKRC_STRING_TRUNCATED));
  EXPECT_EQ(std::string(buffer, 4), "ABCD");
  xkPad("ABCD", 4, buffer, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(0, 0));
  // A null string counts as empty and gives blanks, while an unreadable address is an error.
  xkPad(nullptr, 3, buffer, &c.cc, &c.rc);
  EXPECT_EQ(std::string(buffer, 3), "   ");
  xkPad("A", -1, buffer, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(2, XKRC_BUFFER_LENGTH_ERROR));
  xkPad("A", 2, nullptr, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(2, XKRC_BUFFER_ERROR));
  Guarded g;
  xkPad(g.as<char>(), 2, buffer, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(2, XKRC_STRING_ERROR));

  char string[8];
  // Trimming drops the trailing blanks and ends the result with a null, so the output can be read
  // as a C string.
  xkTrim(5, "AB   ", string, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(0, 0));
  EXPECT_EQ(std::string(string), "AB");
  xkTrim(-1, "A", string, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(2, XKRC_BUFFER_LENGTH_ERROR));
  // The reasons swap sides compared with xkPad: here the input is the buffer and the output is the
  // string.
  xkTrim(2, g.as<char>(), string, &c.cc, &c.rc);
  EXPECT_TRUE(c.is(2, XKRC_BUFFER_ERROR));
  xkTrim(2, "AB", g.as<char>(), &c.cc, &c.rc);
  EXPECT_TRUE(c.is(2, XKRC_STRING_ERROR));
}

TEST(FunctionNames, CopyMatchesTheCommonServicesTable) {
  // 196 names of 40 bytes each; the loop and the compare length below depend on both numbers.
  static_assert(sizeof zuzt_funcs == 196 * 40);
  for (uint16_t n = 0; n < 196; ++n) {
    char unknown[XTR_UNKNOWN_NAME_SIZE];
    const char* name = xtr_fname(25, n, unknown);
    // xtr_fname returns the caller's own buffer when it has no name for the number, and such
    // entries are left out of the comparison.
    if (name != unknown) {
      EXPECT_EQ(std::strncmp(name, zuzt_funcs[n], 40), 0) << n;
    }
  }
  // Two fixed positions, since the loop by itself would pass if every number were unknown.
  EXPECT_STREQ(zuzt_funcs[71], "xkCreateBag");
  EXPECT_STREQ(zuzt_funcs[168], "zaiDisplayBag");
}

}  // namespace
