// Bags and items: system items, searches, adds, sets, inquiries, deletes, clear, truncate and
// the handle table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bag.h"
#include "bag_fixture.h"
#include "pcf_conversion.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

struct Codes {
  int32_t cc = -9;
  int32_t rc = -9;
};

// Works on the internal zai calls, most of which take the bag itself where the exported calls take
// a handle. A test changes a bag through a_ or p_ and reads the codes of the latest call from c_.
class BagTest : public ::testing::Test {
 protected:
  BagHandle create(int32_t options) {
    BagHandle h = 0;
    zaiCreateBag(options, &h, &c_.cc, &c_.rc);
    EXPECT_EQ(c_.cc, 0);
    return h;
  }
  void TearDown() override {
    // A bag that its test has already deleted is passed over. The loop works on copies, so the
    // members keep their old handle values.
    for (BagHandle h : {admin_, plain_})
      if (bagOf(h) != nullptr) zaiDeleteBag(&h, &c_.cc, &c_.rc);
  }
  // Gives -12345 when the inquiry fails and leaves the codes in c_, so it also serves tests that
  // expect a failure.
  int32_t integer(ZABG* bag, int32_t selector, int32_t index = kOnlyItem) {
    int32_t v = -12345;
    zaiInquireInteger(bag, selector, index, &v, &c_.cc, &c_.rc);
    return v;
  }
  void addInteger(ZABG* bag, int32_t selector, int32_t value) {
    zaiAddInteger(bag, selector, value, &c_.cc, &c_.rc);
    ASSERT_EQ(c_.cc, 0) << c_.rc;
  }
  void addString(ZABG* bag, int32_t selector, const std::string& s) {
    zaiAddString(bag, selector, int32_t(s.size()), s.data(), 0, &c_.cc, &c_.rc);
    ASSERT_EQ(c_.cc, 0) << c_.rc;
  }
  void expect(int32_t cc, int32_t rc) {
    EXPECT_EQ(c_.cc, cc);
    EXPECT_EQ(c_.rc, rc);
  }

  // The order of these members matters. create writes to c_, so c_ must be initialized before the
  // two handles, and the bag pointers are looked up from the handles.
  Codes c_;
  BagHandle admin_ = create(kAdminBag);
  BagHandle plain_ = create(0);
  ZABG* a_ = bagOf(admin_);
  ZABG* p_ = bagOf(plain_);
};

TEST_F(BagTest, NewBagsHoldTheEightSystemItems) {
  // The items have a fixed order that does not follow their selectors: the options item -8 comes
  // first, then the type item -2.
  const int32_t order[] = {-8, -2, -1, -3, -4, -5, -6, -7};
  ASSERT_EQ(itemCount(a_), 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(itemAt(a_, i)->selector, order[i]);
  EXPECT_EQ(integer(a_, -8), 0x0F);
  EXPECT_EQ(integer(a_, -2), 1);
  EXPECT_EQ(integer(p_, -8), 0);
  EXPECT_EQ(integer(p_, -2), 8);
  EXPECT_EQ(integer(p_, -4), 1);
  EXPECT_EQ(integer(p_, -5), 1);
  EXPECT_EQ(zaiCountItems(p_, 0, kAnySystemSelector), 8);
  EXPECT_EQ(zaiCountItems(p_, 0, kAnyUserSelector), 0);
}

// The options are read back as given, except 0x1F, which gives 0x0F just as an admin bag does.
// Type 1 comes with 0x10 as well as with the admin bag; the other cases stay at 8.
TEST_F(BagTest, OptionBitsSetTheirFlagsUnlessAdmin) {
  const struct {
    int32_t options;
    int32_t readBack;
    int32_t type;
  } cases[] = {{0x02, 0x02, 8}, {0x04, 0x04, 8}, {0x08, 0x08, 8}, {0x10, 0x10, 1},
               {0x1F, 0x0F, 1}, {0x28, 0x28, 8}};
  for (const auto& c : cases) {
    BagHandle h = create(c.options);
    EXPECT_EQ(integer(bagOf(h), -8), c.readBack) << c.options;
    EXPECT_EQ(integer(bagOf(h), -2), c.type) << c.options;
    zaiDeleteBag(&h, &c_.cc, &c_.rc);
  }
}

TEST_F(BagTest, AddOfAnotherTypeUnderASelectorIsRefused) {
  addString(p_, 3000, "X");
  zaiAddInteger(p_, 3000, 1, &c_.cc, &c_.rc);
  expect(2, XKRC_INCONSISTENT_ITEM_TYPE);
  // Eight system items and the string make 9, so the refused add left nothing behind.
  EXPECT_EQ(itemCount(p_), 9);
}

// Indexes count from 0 among the matching items. Selector 10 occurs twice, so kOnlyItem finds it
// not unique, index 1 is the second one and index 3 is not present. An absent selector is reported
// as such whatever valid index is given.
TEST_F(BagTest, SearchReasons) {
  addInteger(p_, 10, 1);
  addInteger(p_, 10, 2);
  const struct {
    int32_t selector, index, rc;
  } cases[] = {{10, kOnlyItem, XKRC_SELECTOR_NOT_UNIQUE}, {11, kOnlyItem, XKRC_SELECTOR_NOT_PRESENT},
               {10, 3, XKRC_INDEX_NOT_PRESENT},           {11, 0, XKRC_SELECTOR_NOT_PRESENT},
               {kAnySelector, kOnlyItem, XKRC_INDEX_ERROR}, {10, -3, XKRC_INDEX_ERROR},
               {kAnyUserSelector, 2, XKRC_INDEX_NOT_PRESENT}};
  for (const auto& c : cases) {
    integer(p_, c.selector, c.index);
    EXPECT_EQ(c_.cc, 2) << c.selector << "/" << c.index;
    EXPECT_EQ(c_.rc, c.rc) << c.selector << "/" << c.index;
  }
  EXPECT_EQ(integer(p_, 10, 1), 2);
  EXPECT_EQ(integer(p_, kAnyUserSelector, 1), 2);
  EXPECT_EQ(integer(p_, kAnySystemSelector, 1), 8);  // -2 of a plain bag
  // Index 8 over all selectors skips the eight system items and reaches the first user item.
  EXPECT_EQ(integer(p_, kAnySelector, 8), 1);
}

TEST_F(BagTest, InquireStringTruncatesOrPads) {
  addString(p_, 3000, "ABCDEFGHIJ");
  char buffer[16];
  int32_t length = 0, ccsid = -5;
  zaiInquireString(p_, 3000, 0, 4, buffer, &length, &ccsid, &c_.cc, &c_.rc);
  expect(1, XKRC_STRING_TRUNCATED);
  EXPECT_EQ(std::string(buffer, 4), "ABCD");
  // The length is that of the whole value, not of the part copied, so the caller learns how much
  // room it needs.
  EXPECT_EQ(length, 10);
  EXPECT_EQ(ccsid, 0);
  zaiInquireString(p_, 3000, 0, 16, buffer, &length, nullptr, &c_.cc, &c_.rc);
  expect(0, 0);
  EXPECT_EQ(std::string(buffer, 16), "ABCDEFGHIJ      ");
  // A size of 0 with a null buffer is still a truncation warning and not an error.
  zaiInquireString(p_, 3000, 0, 0, nullptr, &length, nullptr, &c_.cc, &c_.rc);
  expect(1, XKRC_STRING_TRUNCATED);
  zaiInquireString(p_, -1, 0, 16, buffer, &length, nullptr, &c_.cc, &c_.rc);
  expect(2, XKRC_SELECTOR_WRONG_TYPE);
}

TEST_F(BagTest, SetStringReplacesInPlaceOrAddsAtTheEnd) {
  zaiSetString(p_, 3000, kAllItems, 3, "NEW", &c_.cc, &c_.rc);
  expect(0, 0);
  EXPECT_EQ(zaiCountItems(p_, 0, 3000), 1);
  addInteger(p_, 20, 5);
  // A set by index changes the item where it stands. It stays at position 8 although selector 20
  // was added after it.
  zaiSetString(p_, 3000, 0, 5, "LONGR", &c_.cc, &c_.rc);
  expect(0, 0);
  ZAPR* item = itemAt(p_, 8);
  ASSERT_EQ(item->selector, 3000);
  EXPECT_EQ(std::string(item->data, item->length), "LONGR");
  // The item is emptied in place, so the pointer taken above is still good. An empty string holds
  // no data block.
  zaiSetString(p_, 3000, 0, 0, "", &c_.cc, &c_.rc);
  EXPECT_EQ(item->length, 0);
  EXPECT_EQ(item->data, nullptr);
  // kAllItems removes the old items and adds one at the end, which moves selector 20 up to
  // position 8.
  zaiSetString(p_, 3000, kAllItems, 2, "AB", &c_.cc, &c_.rc);
  EXPECT_EQ(itemAt(p_, itemCount(p_) - 1)->selector, 3000);  // moved to the end
  EXPECT_EQ(itemAt(p_, 8)->selector, 20);
}

TEST_F(BagTest, SetStringNeedsAUsableCharacterSet) {
  // Selector -1 is the bag's character set item. The set of a string that would add an item fails
  // while it holds -1.
  zaiSetInteger(p_, -1, 0, -1, &c_.cc, &c_.rc);
  zaiSetString(p_, 3000, kAllItems, 1, "A", &c_.cc, &c_.rc);
  expect(2, XKRC_CODED_CHAR_SET_ID_ERROR);
}

TEST_F(BagTest, SetIntegerInPlaceOrAll) {
  addInteger(p_, 5, 1);
  addInteger(p_, 5, 2);
  zaiSetInteger(p_, 5, 1, 9, &c_.cc, &c_.rc);
  EXPECT_EQ(integer(p_, 5, 1), 9);
  zaiSetInteger(p_, 5, kAllItems, 7, &c_.cc, &c_.rc);
  expect(0, 0);
  // integer asks for the only item, which would fail with two of them. Success shows that the two
  // items were replaced by one.
  EXPECT_EQ(integer(p_, 5), 7);
  addString(p_, 3000, "S");
  zaiSetInteger(p_, 3000, 0, 1, &c_.cc, &c_.rc);
  expect(2, XKRC_SELECTOR_WRONG_TYPE);
}

// The boolean tells whether system items may go too: with false the delete of -3 is refused, with
// true it leaves 7 items.
TEST_F(BagTest, DeleteAllOfAnAbsentSelectorSucceeds) {
  zaiDeleteItem(p_, 77, kAllItems, false, &c_.cc, &c_.rc);
  expect(0, 0);
  zaiDeleteItem(p_, -3, 0, false, &c_.cc, &c_.rc);
  expect(2, XKRC_SYSTEM_ITEM_NOT_DELETABLE);
  zaiDeleteItem(p_, -3, 0, true, &c_.cc, &c_.rc);
  expect(0, 0);
  EXPECT_EQ(itemCount(p_), 7);
}

// An item that holds a system bag is protected like a system item. Once the delete is forced, the
// nested bag goes with its item and its handle is stale.
TEST_F(BagTest, SystemNestedBagIsNotDeletable) {
  BagHandle nested = create(kSystemBag);
  zaiAddBag(p_, 4001, nested, &c_.cc, &c_.rc);
  zaiDeleteItem(p_, 4001, 0, false, &c_.cc, &c_.rc);
  expect(2, XKRC_SYSTEM_ITEM_NOT_DELETABLE);
  zaiDeleteItem(p_, 4001, 0, true, &c_.cc, &c_.rc);
  expect(0, 0);
  EXPECT_EQ(bagOf(nested), nullptr);
}

// The count is of user items and cannot exceed the number present: 4 is refused with three of
// them. A count of 1 keeps the earliest, giving 8 + 1 = 9 items.
TEST_F(BagTest, TruncateKeepsSystemItems) {
  for (int32_t i = 0; i < 3; ++i) addInteger(p_, i, i);
  zaiTruncateBag(p_, 4, &c_.cc, &c_.rc);
  expect(2, XKRC_ITEM_COUNT_ERROR);
  zaiTruncateBag(p_, 1, &c_.cc, &c_.rc);
  expect(0, 0);
  EXPECT_EQ(itemCount(p_), 9);
  EXPECT_EQ(itemAt(p_, 8)->selector, 0);
  zaiTruncateBag(p_, 0, &c_.cc, &c_.rc);
  EXPECT_EQ(itemCount(p_), 8);
}

// The bags are nested two deep, so the clear has to reach inner through outer, and it deletes
// outer even though it is a system bag. The command item falls back from 13 to 0, while the
// options item keeps the value 0x0F.
TEST_F(BagTest, ClearDeletesNestedBagsAndRebuildsSystemItems) {
  BagHandle inner = create(0);
  BagHandle outer = create(kSystemBag);
  zaiAddBag(bagOf(outer), 4001, inner, &c_.cc, &c_.rc);
  zaiAddBag(a_, 4001, outer, &c_.cc, &c_.rc);
  zaiSetInteger(a_, -3, 0, 13, &c_.cc, &c_.rc);
  zaiClearBag(a_, &c_.cc, &c_.rc);
  expect(0, 0);
  EXPECT_EQ(bagOf(outer), nullptr);
  EXPECT_EQ(bagOf(inner), nullptr);
  EXPECT_EQ(itemCount(a_), 8);
  EXPECT_EQ(integer(a_, -8), 0x0F);
  EXPECT_EQ(integer(a_, -3), 0);
}

TEST_F(BagTest, ManyItemsGrowTheVectorInOrder) {
  for (int32_t i = 0; i < 100; ++i) addInteger(p_, i, i * 3);
  // 100 user items and 8 system items make 108, which no longer fit the smaller sizes the vector
  // passed through.
  EXPECT_EQ(p_->items->capacity, 160);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(integer(p_, i), i * 3);
}

TEST_F(BagTest, DeletedStaleAndRandomHandlesNameNoBag) {
  BagHandle h = create(0);
  const BagHandle old = h;
  ASSERT_NE(bagOf(h), nullptr);
  zaiDeleteBag(&h, &c_.cc, &c_.rc);
  EXPECT_EQ(h, kNoBag);
  EXPECT_EQ(bagOf(old), nullptr);
  BagHandle later = create(0);  // takes the freed slot with a new generation
  EXPECT_NE(later, old);
  EXPECT_EQ(bagOf(old), nullptr);
  // Deleted before the random handles are tried, as a hit on a live bag would have to be skipped.
  zaiDeleteBag(&later, &c_.cc, &c_.rc);
  for (BagHandle bad : {0, -1, -2, INT32_MIN, INT32_MAX}) EXPECT_EQ(bagOf(bad), nullptr) << bad;
  // The fixed seed gives the same handles on each run, so a failure can be repeated.
  std::mt19937 random(25);
  for (int i = 0; i < 10000; ++i) {
    const BagHandle r = BagHandle(random());
    if (r != admin_ && r != plain_) {
      EXPECT_EQ(bagOf(r), nullptr) << r;
    }
  }
  zaiDeleteBag(&h, &c_.cc, &c_.rc);
  expect(2, XKRC_HBAG_ERROR);
}

// A nested bag belongs to the bag it was added to. The inquiry returns the handle of that very bag
// and not of a copy, so it goes stale when the outer bag is deleted.
TEST_F(BagTest, OrphanedNestedHandleIsStale) {
  BagHandle outer = create(0);
  BagHandle inner = create(0);
  zaiAddBag(bagOf(outer), 4001, inner, &c_.cc, &c_.rc);
  BagHandle got = 0;
  zaiInquireBag(bagOf(outer), 4001, 0, &got, &c_.cc, &c_.rc);
  EXPECT_EQ(got, inner);
  zaiDeleteBag(&outer, &c_.cc, &c_.rc);
  EXPECT_EQ(bagOf(got), nullptr);
}

TEST_F(BagTest, SelectorChecksByType) {
  BagHandle h = create(kCheckSelectors);
  ZABG* b = bagOf(h);
  // With this option the type decides the range: integers take 1 to 2000, strings 2001 to 4000 and
  // bags start at 4001, with 6001 too high. System selectors are exempt, so -8 passes even with
  // the string type.
  const struct {
    int32_t selector, type, rc;
  } cases[] = {{-9, kIntegerItem, XKRC_SELECTOR_NOT_SUPPORTED}, {-8, kStringItem, 0},
               {0, kIntegerItem, XKRC_SELECTOR_OUT_OF_RANGE},   {1, kIntegerItem, 0},
               {2000, kIntegerItem, 0},                         {2001, kIntegerItem, XKRC_SELECTOR_OUT_OF_RANGE},
               {2001, kStringItem, 0},                          {4000, kStringItem, 0},
               {4001, kBagItem, 0},                             {6001, kBagItem, XKRC_SELECTOR_OUT_OF_RANGE}};
  for (const auto& c : cases) {
    zaiCheckSelector(b, c.selector, c.type, &c_.cc, &c_.rc);
    EXPECT_EQ(c_.rc, c.rc) << c.selector;
  }
  // Without the option, even selector 0 with the bag type is accepted.
  zaiCheckSelector(p_, 0, kBagItem, &c_.cc, &c_.rc);
  expect(0, 0);
  zaiDeleteBag(&h, &c_.cc, &c_.rc);
}

}  // namespace
}  // namespace xk::bag

namespace xk::bag {
namespace {

// The finds and counts of the selector index agree with a walk over the items, through adds,
// deletes in the middle and at the end, truncation and clearing.
TEST_F(BagsTest, SelectorIndexAgreesWithAWalkOverTheItems) {
  ZABG* bag = create(0);
  // Gives the position of match number n, counted from 0 at start, or -1. seen goes up just on a
  // matching item: for n = 1 the first match compares 0 with 1 and the second compares 1 with 1.
  auto walkFind = [&](int32_t start, int32_t selector, int32_t n) {
    for (int32_t p = start, seen = 0; p < itemCount(bag); ++p)
      if (itemAt(bag, p)->selector == selector && seen++ == n) return p;
    return -1;
  };
  auto walkCount = [&](int32_t start, int32_t selector) {
    int32_t count = 0;
    for (int32_t p = start; p < itemCount(bag); ++p) count += itemAt(bag, p)->selector == selector;
    return count;
  };
  // Compares the index with the walk for each start, including the position just past the last
  // item, where nothing is left to find. The selectors are two of system items and the four the
  // test adds.
  auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    for (int32_t selector : {-1, -5, 1, 2, 3, 7}) {
      for (int32_t start = 0; start <= itemCount(bag); ++start) {
        ASSERT_EQ(walkCount(start, selector), zaiCountItems(bag, start, selector));
        for (int32_t n = 0; n < 4; ++n) {
          int32_t position = -1, cc, rc;
          const ZAPR* item = zaiFindSelector(bag, start, selector, n, &position, &cc, &rc);
          const int32_t want = walkFind(start, selector, n);
          ASSERT_EQ(want, item == nullptr ? -1 : position) << selector << " " << start << " " << n;
          // A failed find must tell a selector with no item from start onwards apart from one with
          // too few.
          if (item == nullptr)
            EXPECT_EQ(walkCount(start, selector) == 0 ? XKRC_SELECTOR_NOT_PRESENT : XKRC_INDEX_NOT_PRESENT, rc);
        }
      }
    }
  };
  // Selectors 1, 2 and 3 take turns and occur four times each, so the largest n tried, 3, is the
  // last occurrence.
  for (int32_t i = 0; i < 12; ++i) zaiAddInteger(bag, 1 + i % 3, i, &cc_, &rc_);
  zaiAddInteger(bag, 7, 70, &cc_, &rc_);
  agree("added");
  // Index 1 is the second item of selector 2, the one with value 4. Later items move down by one,
  // and their positions in the index must follow.
  zaiDeleteItem(bag, 2, 1, false, &cc_, &rc_);
  ASSERT_EQ(XKCC_OK, cc_);
  agree("deleted in the middle");
  zaiDeleteItem(bag, 7, kOnlyItem, false, &cc_, &rc_);
  agree("deleted at the end");
  zaiDeleteItem(bag, 1, kAllItems, false, &cc_, &rc_);
  agree("deleted every occurrence");
  // After the deletes the first two user items have selectors 2 and 3, and these remain.
  zaiTruncateBag(bag, 2, &cc_, &rc_);
  agree("truncated");
  zaiClearBag(bag, &cc_, &rc_);
  agree("cleared");
}

// The selectors run from 1 to 999 and repeat, so item i is occurrence i / 999 of selector i % 999
// + 1. For i = 4990 that is occurrence 4 of selector 995. Finding value i there shows that the
// order survived the trip.
TEST_F(BagsTest, FiveThousandItemsGoToABufferAndBack) {
  ZABG* source = create(kListForm);
  ZABG* target = create(0);
  // Plain integer selectors: none of them an attribute list or an inquiry.
  for (int32_t i = 0; i < 5000; ++i) zaiAddInteger(source, i % 999 + 1, i, &cc_, &rc_);
  ASSERT_EQ(XKCC_OK, cc_);
  // 36 bytes of header and 16 for each integer item, 80036 in all.
  std::vector<uint8_t> buffer(36 + 16 * 5000);
  int32_t length = 0, type = 0;
  char format[8];
  zaiBagToPCFMsg(source, 0, int32_t(buffer.size()), buffer.data(), &length, &type, format, &cc_,
                 &rc_);
  ASSERT_EQ(XKCC_OK, cc_) << rc_;
  zaiPCFMsgToBag(length, buffer.data(), target, &cc_, &rc_);
  ASSERT_EQ(XKCC_OK, cc_) << rc_;
  ASSERT_EQ(5000, zaiCountItems(target, 0, kAnyUserSelector));
  // Steps of 499 sample eleven items from the whole range, up to 4990.
  for (int32_t i = 0; i < 5000; i += 499) {
    int32_t value = -1;
    zaiInquireInteger(target, i % 999 + 1, i / 999, &value, &cc_, &rc_);
    EXPECT_EQ(i, value);
  }
}

}  // namespace
}  // namespace xk::bag
