// Bags and their items.
#include "bag.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bag_handles.h"
#include "selector_index.h"
#include "storage.h"
#include "trace.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

// The default system items take 8 of these places, which leaves 32 before the initial capacity is
// used up.
constexpr int32_t kInitialCapacity = 40;

void start(int32_t* cc, int32_t* rc) {
  *cc = XKCC_OK;
  *rc = XKRC_NONE;
}

void fail(int32_t* cc, int32_t* rc, int32_t reason) {
  *cc = XKCC_FAILED;
  *rc = reason;
}

bool failed(const int32_t* cc) { return *cc == XKCC_FAILED; }

// Rebuilds the options from the flags in force, so the result can differ from what the creator
// passed: an admin bag also reports reorder, list form and selector checking.
int32_t optionsOf(const ZABG* bag) {
  return (bag->systemBag ? kSystemBag : 0) | (bag->admin ? kAdminBag : 0) |
         (bag->reorder ? kReorder : 0) | (bag->listForm ? kListForm : 0) |
         (bag->checkSelectors ? kCheckSelectors : 0) | (bag->command ? kCommandBag : 0);
}

// Keeps the vector and the selector index in step. The new item sits at the last position,
// itemCount - 1. If the index cannot record it, the item is taken out of the vector again, so a
// failed append leaves the bag as it was. Storage behind item.data stays the caller's until this
// succeeds.
void append(ZABG* bag, const ZAPR& item, int32_t* cc, int32_t* rc) {
  if (zaiVectorAdd(bag->items, &item) != kVectorOk) {
    fail(cc, rc, XKRC_STORAGE_NOT_AVAILABLE);
  } else if (!bag->index->added(item.selector, itemCount(bag) - 1)) {
    zaiVectorRemoveAt(bag->items, itemCount(bag) - 1);
    fail(cc, rc, XKRC_STORAGE_NOT_AVAILABLE);
  }
}

ZAPR newItem(int32_t selector, int32_t type) {
  ZAPR item{};
  std::memcpy(item.eyecatcher, "ZAPR", 4);
  item.selector = selector;
  item.type = type;
  return item;
}

// All items of one selector share a type.
bool typeConsistent(ZABG* bag, int32_t selector, int32_t type, int32_t* cc, int32_t* rc) {
  // Looking at the first occurrence is enough, because each add passes this check before it
  // appends.
  int32_t position;
  const ZAPR* first = zaiFindSelector(bag, 0, selector, 0, &position, cc, rc);
  if (first == nullptr) {
    // Not finding the selector is the normal case for a first add, so the error that the search
    // left in cc and rc is wiped.
    start(cc, rc);
    return true;
  }
  if (first->type == type) return true;
  fail(cc, rc, XKRC_INCONSISTENT_ITEM_TYPE);
  return false;
}

// New storage holding a copy of the bytes; null for a length of 0. False when there is none.
bool copyBytes(int32_t length, const char* data, char** copy) {
  *copy = nullptr;
  // A negative length is treated like 0: nothing is allocated and the result is still true.
  if (length <= 0) return true;
  *copy = static_cast<char*>(std::malloc(size_t(length)));
  if (*copy == nullptr) return false;
  std::memcpy(*copy, data, size_t(length));
  return true;
}

// The sign of a selector separates the two groups: 0 and above belongs to the user, below 0 to the
// system.
bool matches(const ZAPR* item, int32_t selector) {
  switch (selector) {
    case kAnySelector: return true;
    case kAnyUserSelector: return item->selector >= 0;
    case kAnySystemSelector: return item->selector < 0;
    default: return item->selector == selector;
  }
}

// The type is checked after the item has been chosen. With a wildcard, index 2 means the third
// matching item of whatever type, and a wrong type there is an error; the search does not move on
// to the next.
ZAPR* findTyped(ZABG* bag, int32_t selector, int32_t index, int32_t type, int32_t* cc,
                int32_t* rc) {
  int32_t position;
  ZAPR* item = zaiFindSelector(bag, 0, selector, index, &position, cc, rc);
  if (item == nullptr) return nullptr;
  if (item->type == type) return item;
  fail(cc, rc, XKRC_SELECTOR_WRONG_TYPE);
  return nullptr;
}

void freeItemsFromLast(ZABG* bag, int32_t* cc, int32_t* rc) {
  // Going backwards keeps the positions still to visit unchanged as items disappear. The caller
  // must have set cc beforehand, because the loop tests it before the first free.
  for (int32_t p = itemCount(bag) - 1; p >= 0 && !failed(cc); --p) zaiFreeItem(bag, p, cc, rc);
}

}  // namespace

// Builds the record, registers its handle, creates the index and the vector, sets the flags and
// then adds the default items. The caller's handle is written only after all of that succeeded.
void zaiCreateBag(int32_t options, BagHandle* handle, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiCreateBag);
  xtr_parms("options:%d ", options);
  start(cc, rc);
  void* record = nullptr;
  if (xcsGetMem(fn::zaiCreateBag, sizeof(ZABG), 0, &record) != 0) {
    fail(cc, rc, XKRC_STORAGE_NOT_AVAILABLE);
    return;
  }
  ZABG* bag = static_cast<ZABG*>(record);
  std::memset(bag, 0, sizeof *bag);
  // Registered early, so the handle already leads to the record if the default items fail and
  // zaiDeleteBag has to undo the work.
  const BagHandle h = registerBag(bag);
  bag->index = new (std::nothrow) SelectorIndex;
  // The vector is created last in this chain, so whichever part fails there is no vector to
  // destroy. Deleting a null index is harmless.
  if (h == 0 || bag->index == nullptr ||
      zaiVectorCreate(kInitialCapacity, sizeof(ZAPR), &bag->items) != kVectorOk) {
    forgetBag(h);
    delete bag->index;
    xcsFreeMem(component::kApplicationInterface, bag);
    fail(cc, rc, XKRC_STORAGE_NOT_AVAILABLE);
    return;
  }
  std::memcpy(bag->eyecatcher, "ZABG", 4);
  bag->handle = h;
  bag->systemBag = (options & kSystemBag) != 0;
  // The admin option brings three other flags with it. The command option is looked at only in the
  // other branch, so a bag is never both admin and command.
  if (options & kAdminBag) {
    bag->admin = bag->reorder = bag->listForm = bag->checkSelectors = 1;
  } else {
    bag->listForm = (options & kListForm) != 0;
    bag->reorder = (options & kReorder) != 0;
    bag->checkSelectors = (options & kCheckSelectors) != 0;
    bag->command = (options & kCommandBag) != 0;
  }
  // Has to follow the flags, because the first default item stores the options computed from them.
  zaiAddDefaultSystemItems(bag, cc, rc);
  if (failed(cc)) {
    BagHandle doomed = h;
    // The cleanup gets its own codes, so the caller still sees why the default items failed.
    int32_t ignoredCc, ignoredRc;
    zaiDeleteBag(&doomed, &ignoredCc, &ignoredRc);
    return;
  }
  xtr_parms("pBag:%p", static_cast<void*>(bag));
  *handle = h;
}

void zaiAddDefaultSystemItems(ZABG* bag, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiAddDefaultSystemItems);
  start(cc, rc);
  // Admin and command bags start with command type 1, the others with 8.
  const int32_t type = bag->admin || bag->command ? 1 : 8;
  // These go in without a type check, so the bag must hold none of them yet: it is either new or
  // has just been emptied. zaiSetString later reads the character set item and fails if it is
  // absent.
  const int32_t items[][2] = {{kSelBagOptions, optionsOf(bag)}, {kSelCommandType, type},
                              {kSelCodedCharSetId, 0}, {kSelCommand, 0},
                              {kSelMsgSeqNumber, 1}, {kSelControl, 1},
                              {kSelCompCode, 0}, {kSelReason, 0}};
  for (const auto& [selector, value] : items) {
    ZAPR item = newItem(selector, kIntegerItem);
    item.value = value;
    append(bag, item, cc, rc);
    if (failed(cc)) return;
  }
}

// Negative selectors are checked only against the lowest supported one. The range check for user
// selectors applies only to bags with checkSelectors set.
void zaiCheckSelector(ZABG* bag, int32_t selector, int32_t type, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiCheckSelector);
  start(cc, rc);
  if (selector < kLowestSystemSelector) {
    fail(cc, rc, XKRC_SELECTOR_NOT_SUPPORTED);
    return;
  }
  if (selector < 0 || !bag->checkSelectors) return;
  // Each type owns a block of 2000 selectors: integers 1 to 2000, strings 2001 to 4000, and other
  // types 4001 to 6000. So selector 2000 is accepted for an integer and refused for a string, and
  // 0 is refused for all of them.
  const int32_t low = type == kIntegerItem ? 1 : type == kStringItem ? 2001 : 4001;
  if (selector < low || selector > low + 1999) fail(cc, rc, XKRC_SELECTOR_OUT_OF_RANGE);
}

// Both 0 and several occurrences are failures, each with its own reason; exactly one leaves the
// codes at OK.
void zaiCheckUniqueSelector(ZABG* bag, int32_t selector, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiCheckUniqueSelector);
  start(cc, rc);
  const int32_t count = zaiCountItems(bag, 0, selector);
  if (count == 0) fail(cc, rc, XKRC_SELECTOR_NOT_PRESENT);
  if (count > 1) fail(cc, rc, XKRC_SELECTOR_NOT_UNIQUE);
}

// The lookup behind the typed reads, updates and deletes. A plain selector goes through the index,
// while a wildcard scans the vector. A null result always comes with a reason in rc that tells a
// missing selector from an index beyond its last occurrence.
ZAPR* zaiFindSelector(ZABG* bag, int32_t start, int32_t selector, int32_t index,
                      int32_t* position, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiFindSelector);
  xtr_parms("pBag:%p, startIndex:%d, selector:%d, itemIndex:%d", static_cast<void*>(bag), start,
            selector, index);
  // The parameter start hides the helper of that name, hence the qualified call.
  xk::bag::start(cc, rc);
  // Asking for the only item makes no sense with a wildcard, so that pair is refused along with
  // any lower index.
  if (index < kOnlyItem || (index == kOnlyItem && isWildcard(selector))) {
    fail(cc, rc, XKRC_INDEX_ERROR);
    return nullptr;
  }
  if (index == kOnlyItem) {
    zaiCheckUniqueSelector(bag, selector, cc, rc);
    if (failed(cc)) return nullptr;
  }
  // The nth match counts from 0; with index -1 the first (and only) match is taken.
  const int32_t wanted = index == kOnlyItem ? 0 : index;
  if (start < 0) start = 0;
  if (!isWildcard(selector)) {
    if (bag->index->nthFrom(selector, start, wanted, *position)) return itemAt(bag, *position);
    const bool none = bag->index->countFrom(selector, start) == 0;
    fail(cc, rc, none ? XKRC_SELECTOR_NOT_PRESENT : XKRC_INDEX_NOT_PRESENT);
    return nullptr;
  }
  // Counts matches until the wanted one. In a bag with selectors -3, 5 and 7, index 1 of the user
  // wildcard skips position 0, counts position 1 and returns position 2. Index 2 would end the
  // loop with two matches and report the index as not present.
  int32_t matched = 0;
  for (int32_t p = start; p < itemCount(bag); ++p) {
    ZAPR* item = itemAt(bag, p);
    if (!matches(item, selector)) continue;
    if (matched == wanted) {
      *position = p;
      return item;
    }
    ++matched;
  }
  fail(cc, rc, matched == 0 ? XKRC_SELECTOR_NOT_PRESENT : XKRC_INDEX_NOT_PRESENT);
  return nullptr;
}

int32_t zaiCountItems(ZABG* bag, int32_t start, int32_t selector) {
  FunctionTrace trace(fn::zaiCountItems);
  // Everything from position 0 on is simply the size of the vector, so no scan is needed.
  if (selector == kAnySelector && start == 0) return itemCount(bag);
  if (!isWildcard(selector)) return bag->index->countFrom(selector, start < 0 ? 0 : start);
  int32_t count = 0;
  for (int32_t p = start < 0 ? 0 : start; p < itemCount(bag); ++p)
    count += matches(itemAt(bag, p), selector);
  return count;
}

void zaiAddInteger(ZABG* bag, int32_t selector, int32_t value, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiAddInteger);
  xtr_parms("pBag:%p, selector:%d", static_cast<void*>(bag), selector);
  start(cc, rc);
  if (!typeConsistent(bag, selector, kIntegerItem, cc, rc)) return;
  ZAPR item = newItem(selector, kIntegerItem);
  item.value = value;
  append(bag, item, cc, rc);
}

void zaiAddString(ZABG* bag, int32_t selector, int32_t length, const char* data, int32_t ccsid,
                  int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiAddString);
  xtr_parms("pBag:%p, selector:%d", static_cast<void*>(bag), selector);
  start(cc, rc);
  if (!typeConsistent(bag, selector, kStringItem, cc, rc)) return;
  // The bytes are copied, so the caller keeps its buffer. On success the bag owns the copy and
  // zaiFreeItem releases it; if the append fails it is freed here.
  ZAPR item = newItem(selector, kStringItem);
  if (!copyBytes(length, data, &item.data)) {
    fail(cc, rc, XKRC_STORAGE_NOT_AVAILABLE);
    return;
  }
  item.length = length > 0 ? length : 0;
  item.ccsid = ccsid;
  append(bag, item, cc, rc);
  if (failed(cc)) std::free(item.data);
}

void zaiAddBag(ZABG* bag, int32_t selector, BagHandle nested, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiAddBag);
  xtr_parms("pBag:%p, selector:%d", static_cast<void*>(bag), selector);
  start(cc, rc);
  if (!typeConsistent(bag, selector, kBagItem, cc, rc)) return;
  ZAPR item = newItem(selector, kBagItem);
  // Only the handle is stored, not a copy of the bag. Freeing this item later deletes the nested
  // bag too, if the handle still names one.
  item.value = nested;
  append(bag, item, cc, rc);
}

void zaiSetInteger(ZABG* bag, int32_t selector, int32_t index, int32_t value, int32_t* cc,
                   int32_t* rc) {
  FunctionTrace trace(fn::zaiSetInteger);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d", static_cast<void*>(bag), selector, index);
  start(cc, rc);
  // Replaces all occurrences by a single one. As the old items are gone before the add, the new
  // item may have another type than they had.
  if (index == kAllItems) {
    zaiDeleteItem(bag, selector, kAllItems, false, cc, rc);
    if (!failed(cc)) zaiAddInteger(bag, selector, value, cc, rc);
    return;
  }
  if (ZAPR* item = findTyped(bag, selector, index, kIntegerItem, cc, rc)) item->value = value;
}

void zaiSetString(ZABG* bag, int32_t selector, int32_t index, int32_t length, const char* data,
                  int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiSetString);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d, bufferLength:%d", static_cast<void*>(bag),
            selector, index, length);
  start(cc, rc);
  int32_t ccsid = 0;
  // The new string is tagged with the bag's current character set, read from its system item. This
  // comes first, so a set of -1 is refused before any item changes.
  zaiInquireInteger(bag, kSelCodedCharSetId, 0, &ccsid, cc, rc);
  if (failed(cc)) return;
  if (ccsid == -1) {
    fail(cc, rc, XKRC_CODED_CHAR_SET_ID_ERROR);
    return;
  }
  if (index == kAllItems) {
    zaiDeleteItem(bag, selector, kAllItems, false, cc, rc);
    if (!failed(cc)) zaiAddString(bag, selector, length, data, ccsid, cc, rc);
    return;
  }
  ZAPR* item = findTyped(bag, selector, index, kStringItem, cc, rc);
  if (item == nullptr) return;
  if (length < 0) length = 0;
  // An equal length reuses the existing storage. memmove allows data to overlap the item's own
  // bytes.
  if (length == item->length) {
    if (length > 0) std::memmove(item->data, data, size_t(length));
    item->ccsid = ccsid;
    return;
  }
  // The copy is made before the old bytes are freed, so running out of storage leaves the item
  // intact, and data may point into the old string.
  char* copy;
  if (!copyBytes(length, data, &copy)) {
    fail(cc, rc, XKRC_STORAGE_NOT_AVAILABLE);
    return;
  }
  std::free(item->data);
  item->ccsid = ccsid;
  item->length = length;
  item->data = copy;
}

void zaiInquireInteger(ZABG* bag, int32_t selector, int32_t index, int32_t* value, int32_t* cc,
                       int32_t* rc) {
  FunctionTrace trace(fn::zaiInquireInteger);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d", static_cast<void*>(bag), selector, index);
  start(cc, rc);
  if (const ZAPR* item = findTyped(bag, selector, index, kIntegerItem, cc, rc))
    *value = item->value;
}

void zaiInquireBag(ZABG* bag, int32_t selector, int32_t index, BagHandle* nested, int32_t* cc,
                   int32_t* rc) {
  FunctionTrace trace(fn::zaiInquireBag);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d", static_cast<void*>(bag), selector, index);
  start(cc, rc);
  if (const ZAPR* item = findTyped(bag, selector, index, kBagItem, cc, rc)) *nested = item->value;
}

// Fills the buffer with the string and pads it with blanks, adding no terminator. A 5-byte string
// in a buffer of 8 gets 3 blanks. An 8-byte string in a buffer of 5 is cut, with a warning and a
// reported length of 8.
void zaiInquireString(ZABG* bag, int32_t selector, int32_t index, int32_t bufferLength,
                      char* buffer, int32_t* stringLength, int32_t* ccsid, int32_t* cc,
                      int32_t* rc) {
  FunctionTrace trace(fn::zaiInquireString);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d, bufferLength:%d", static_cast<void*>(bag),
            selector, index, bufferLength);
  start(cc, rc);
  const ZAPR* item = findTyped(bag, selector, index, kStringItem, cc, rc);
  if (item == nullptr) return;
  if (bufferLength > 0) {
    const int32_t copied = item->length < bufferLength ? item->length : bufferLength;
    if (copied > 0) std::memcpy(buffer, item->data, size_t(copied));
    std::memset(buffer + copied, ' ', size_t(bufferLength - copied));
  }
  if (item->length > bufferLength) {
    *cc = XKCC_WARNING;
    *rc = XKRC_STRING_TRUNCATED;
  }
  *stringLength = item->length;
  // The character set is optional for the caller; stringLength is not.
  if (ccsid != nullptr) *ccsid = item->ccsid;
}

void zaiInquireItemInfo(ZABG* bag, int32_t selector, int32_t index, int32_t* outSelector,
                        int32_t* type, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiInquireItemInfo);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d", static_cast<void*>(bag), selector, index);
  start(cc, rc);
  int32_t position;
  if (const ZAPR* item = zaiFindSelector(bag, 0, selector, index, &position, cc, rc)) {
    *outSelector = item->selector;
    *type = item->type;
  }
}

// Deletes one occurrence, or with kAllItems each of them. allowSystem lifts the protection of
// system items and of nested system bags.
void zaiDeleteItem(ZABG* bag, int32_t selector, int32_t index, bool allowSystem, int32_t* cc,
                   int32_t* rc) {
  FunctionTrace trace(fn::zaiDeleteItem);
  xtr_parms("pBag:%p, selector:%d, itemIndex:%d", static_cast<void*>(bag), selector, index);
  start(cc, rc);
  const bool all = index == kAllItems;
  do {
    int32_t position;
    // With all, each pass asks for occurrence 0 again, because the rest move down after a removal.
    // For a selector at positions 8 and 10, the first pass frees 8, the second finds the other at
    // 9, and the third finds none and ends the loop.
    const ZAPR* item = zaiFindSelector(bag, 0, selector, all ? 0 : index, &position, cc, rc);
    if (item == nullptr) break;
    // The handle is resolved before its flag is read, since the nested bag may already have been
    // deleted on its own.
    const bool systemNested = item->type == kBagItem && bagOf(item->value) != nullptr &&
                              bagOf(item->value)->systemBag;
    if (!allowSystem && (item->selector < 0 || systemNested)) {
      fail(cc, rc, XKRC_SYSTEM_ITEM_NOT_DELETABLE);
      return;
    }
    zaiFreeItem(bag, position, cc, rc);
  } while (all && !failed(cc));
  // Deleting every occurrence of a selector ends when none is left; that is success.
  if (all && *rc == XKRC_SELECTOR_NOT_PRESENT) start(cc, rc);
}

void zaiFreeItem(ZABG* bag, int32_t position, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiFreeItem);
  xtr_parms("pBag:%p, vectorIdx:%d", static_cast<void*>(bag), position);
  start(cc, rc);
  if (position < 0 || position >= itemCount(bag)) {
    fail(cc, rc, XKRC_INDEX_NOT_PRESENT);
    return;
  }
  // Taken by value, because the removal below ends the item's place in the vector while its
  // selector, type and data are still needed.
  const ZAPR item = *itemAt(bag, position);
  if (zaiVectorRemoveAt(bag->items, position) != kVectorOk) {
    fail(cc, rc, XKRC_INDEX_NOT_PRESENT);
    return;
  }
  // Must follow each removal from the vector; otherwise the index would go on naming positions
  // that have shifted.
  bag->index->removed(item.selector, position);
  if (item.type == kStringItem) std::free(item.data);
  // A nested bag that its handle no longer names was deleted on its own; nothing is left.
  if (item.type == kBagItem && bagOf(item.value) != nullptr) {
    BagHandle nested = item.value;
    // This recursion takes down nested bags at any depth, and its outcome becomes the outcome of
    // this call.
    zaiDeleteBag(&nested, cc, rc);
  }
}

void zaiClearBag(ZABG* bag, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiClearBag);
  xtr_parms("pBag:%p", static_cast<void*>(bag));
  start(cc, rc);
  // System items go too, so values changed since creation return to their defaults, among them the
  // character set. The bag keeps its handle and flags.
  freeItemsFromLast(bag, cc, rc);
  if (!failed(cc)) zaiAddDefaultSystemItems(bag, cc, rc);
}

void zaiTruncateBag(ZABG* bag, int32_t count, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiTruncateBag);
  xtr_parms("pBag:%p, ItemCount:%d", static_cast<void*>(bag), count);
  start(cc, rc);
  // Only user items count. With 8 system items, 5 user items and a count of 2, the surplus is 3
  // and the last three user items go. A count above the number of user items is an error, and the
  // bag stays unchanged.
  int32_t surplus = zaiCountItems(bag, 0, kAnyUserSelector) - count;
  if (surplus < 0) {
    fail(cc, rc, XKRC_ITEM_COUNT_ERROR);
    return;
  }
  for (int32_t p = itemCount(bag) - 1; p >= 0 && surplus > 0 && !failed(cc); --p) {
    if (itemAt(bag, p)->selector < 0) continue;
    zaiFreeItem(bag, p, cc, rc);
    --surplus;
  }
}

void zaiDeleteBag(BagHandle* handle, int32_t* cc, int32_t* rc) {
  FunctionTrace trace(fn::zaiDeleteBag);
  xtr_parms("*ppBag:%p", static_cast<void*>(handle));
  start(cc, rc);
  ZABG* bag = bagOf(*handle);
  if (bag == nullptr) {
    fail(cc, rc, XKRC_HBAG_ERROR);
    return;
  }
  // The items go while the vector and the index still exist, because zaiFreeItem uses both.
  freeItemsFromLast(bag, cc, rc);
  zaiVectorDestroy(bag->items);
  delete bag->index;
  bag->eyecatcher[0] = '?';
  // The handle is read from the record, so this has to come before the record's storage is
  // released.
  forgetBag(bag->handle);
  xcsFreeMem(component::kApplicationInterface, bag);
  *handle = kNoBag;
}

}  // namespace xk::bag
