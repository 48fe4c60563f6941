/* Internal header of the data bags: the bag and item records and the operations on them.
 *
 * Every operation takes the bag record first and ends with the completion code and reason,
 * both set to 0 on entry; a failure sets completion code 2 (or 1 for a warning) and a reason
 * and skips the later steps. The exported calls check their parameters first. */
#ifndef XK_XKAI_BAG_H
#define XK_XKAI_BAG_H

#include <cstdint>

#include "vector.h"

namespace xk::bag {

// Bag options.
inline constexpr int32_t kAdminBag = 0x01;
inline constexpr int32_t kListForm = 0x02;
inline constexpr int32_t kReorder = 0x04;
inline constexpr int32_t kCheckSelectors = 0x08;
inline constexpr int32_t kCommandBag = 0x10;
inline constexpr int32_t kSystemBag = 0x20;

// Item types.
inline constexpr int32_t kIntegerItem = 1;
inline constexpr int32_t kStringItem = 2;
inline constexpr int32_t kBagItem = 3;

// System selectors.
inline constexpr int32_t kSelBagOptions = -8;
inline constexpr int32_t kSelCommandType = -2;
inline constexpr int32_t kSelCodedCharSetId = -1;
inline constexpr int32_t kSelCommand = -3;
inline constexpr int32_t kSelMsgSeqNumber = -4;
inline constexpr int32_t kSelControl = -5;
inline constexpr int32_t kSelCompCode = -6;
inline constexpr int32_t kSelReason = -7;
inline constexpr int32_t kLowestSystemSelector = -8;

// Wildcard selectors and the special item indexes.
inline constexpr int32_t kAnySelector = -30001;
inline constexpr int32_t kAnyUserSelector = -30002;
inline constexpr int32_t kAnySystemSelector = -30003;
inline constexpr int32_t kOnlyItem = -1;
inline constexpr int32_t kAllItems = -2;

inline bool isWildcard(int32_t selector) {
  return selector == kAnySelector || selector == kAnyUserSelector || selector == kAnySystemSelector;
}

// A bag handle as applications hold it: a number from the process's bag table.
using BagHandle = int32_t;
inline constexpr BagHandle kNoBag = -2;

struct ZAPR {
  char eyecatcher[4];  // "ZAPR"
  int32_t selector;
  int32_t type;
  int32_t value;     // an integer's value, or a nested bag's handle (owned by the item)
  char* data;        // a string's bytes, owned by the item; null when its length is 0
  int32_t length;    // strings only
  int32_t ccsid;     // strings only
};

class SelectorIndex;

struct ZABG {
  char eyecatcher[4];  // "ZABG"; the first byte becomes '?' when the bag is deleted
  int32_t systemBag;
  int32_t admin;
  int32_t command;
  int32_t reorder;
  int32_t listForm;
  int32_t checkSelectors;
  ZVEC* items;
  BagHandle handle;      // the bag's own number in the bag table
  SelectorIndex* index;  // the items' positions by selector, owned by the bag
};

// The bag a handle names, or null when it names none (deleted, stale, -2 or random).
ZABG* bagOf(BagHandle handle);

void zaiCreateBag(int32_t options, BagHandle* bag, int32_t* cc, int32_t* rc);
void zaiAddInteger(ZABG* bag, int32_t selector, int32_t value, int32_t* cc, int32_t* rc);
void zaiAddString(ZABG* bag, int32_t selector, int32_t length, const char* data, int32_t ccsid,
                  int32_t* cc, int32_t* rc);
void zaiAddBag(ZABG* bag, int32_t selector, BagHandle nested, int32_t* cc, int32_t* rc);
void zaiSetInteger(ZABG* bag, int32_t selector, int32_t index, int32_t value, int32_t* cc,
                   int32_t* rc);
void zaiSetString(ZABG* bag, int32_t selector, int32_t index, int32_t length, const char* data,
                  int32_t* cc, int32_t* rc);
void zaiInquireInteger(ZABG* bag, int32_t selector, int32_t index, int32_t* value, int32_t* cc,
                       int32_t* rc);
void zaiInquireString(ZABG* bag, int32_t selector, int32_t index, int32_t bufferLength,
                      char* buffer, int32_t* stringLength, int32_t* ccsid, int32_t* cc,
                      int32_t* rc);
void zaiInquireBag(ZABG* bag, int32_t selector, int32_t index, BagHandle* nested, int32_t* cc,
                   int32_t* rc);
void zaiInquireItemInfo(ZABG* bag, int32_t selector, int32_t index, int32_t* outSelector,
                        int32_t* type, int32_t* cc, int32_t* rc);
int32_t zaiCountItems(ZABG* bag, int32_t start, int32_t selector);
void zaiDeleteItem(ZABG* bag, int32_t selector, int32_t index, bool allowSystem, int32_t* cc,
                   int32_t* rc);
void zaiClearBag(ZABG* bag, int32_t* cc, int32_t* rc);
void zaiTruncateBag(ZABG* bag, int32_t count, int32_t* cc, int32_t* rc);
// Deletes the bag the handle names (with every item, nested bags included) and sets *bag to
// kNoBag.
void zaiDeleteBag(BagHandle* bag, int32_t* cc, int32_t* rc);
void zaiFreeItem(ZABG* bag, int32_t position, int32_t* cc, int32_t* rc);
ZAPR* zaiFindSelector(ZABG* bag, int32_t start, int32_t selector, int32_t index,
                      int32_t* position, int32_t* cc, int32_t* rc);
void zaiCheckSelector(ZABG* bag, int32_t selector, int32_t type, int32_t* cc, int32_t* rc);
void zaiCheckUniqueSelector(ZABG* bag, int32_t selector, int32_t* cc, int32_t* rc);
void zaiAddDefaultSystemItems(ZABG* bag, int32_t* cc, int32_t* rc);

// The items in vector order.
inline int32_t itemCount(const ZABG* bag) { return bag->items->count; }
inline ZAPR* itemAt(const ZABG* bag, int32_t position) {
  return static_cast<ZAPR*>(vectorAt(bag->items, position));
}

}  // namespace xk::bag

#endif
