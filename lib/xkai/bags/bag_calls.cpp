// The exported calls on bags and items: each checks its parameters in order, the first failure
// ending the call, then runs the bag operation.
#include <cstring>
#include <initializer_list>

#include "bag.h"
#include "call_frame.h"
#include "xkbag.h"
#include "xkrc.h"

namespace xk::bag {
namespace {

// The bag a handle names, or null with 2320 set.
ZABG* bagChecked(CallFrame& f, XKHBAG handle) {
  ZABG* bag = bagOf(handle);
  // The inquiry and count calls stop at this test, so they may read a system bag; the calls that
  // change a bag go through alterable instead.
  if (bag == nullptr) f.fail(XKRC_HBAG_ERROR);
  return bag;
}

// A bag the call may change, or null with the reason set.
ZABG* alterable(CallFrame& f, XKHBAG handle) {
  ZABG* bag = bagChecked(f, handle);
  // The null test comes first, so a bad handle keeps the reason bagChecked set and is not reported
  // as a system bag.
  if (bag != nullptr && bag->systemBag) {
    f.fail(XKRC_SYSTEM_BAG_NOT_ALTERABLE);
    return nullptr;
  }
  return bag;
}

// Runs the selector check for an item type and leaves its codes in cc and rc for the caller.
// Anything but XKCC_OK counts as a refusal, a warning included, so a true result means the codes
// are still clear for the operation that follows.
bool selectorFits(ZABG* bag, int32_t selector, int32_t type, int32_t* cc,
                  int32_t* rc) {
  zaiCheckSelector(bag, selector, type, cc, rc);
  return *cc == XKCC_OK;
}

// A search selector: a wildcard, or one that passes the check for the type.
bool searchFits(ZABG* bag, int32_t selector, int32_t type, int32_t* cc, int32_t* rc) {
  // A wildcard short-circuits the check, so it is accepted whatever the item type. The set calls
  // use selectorFits directly, which gives wildcards no such pass.
  return isWildcard(selector) || selectorFits(bag, selector, type, cc, rc);
}

// Selectors of the calls that take any item: below -8 only as wildcards; with selector
// checking, no user selector of 0 or above 6000.
bool anyItemSelectorFits(CallFrame& f, ZABG* bag, int32_t selector) {
  // The wildcards lie far below -8, so they need the explicit exception: -8 and -30001 pass, while
  // -9 is refused.
  if (selector < kLowestSystemSelector && !isWildcard(selector))
    return f.fail(XKRC_SELECTOR_NOT_SUPPORTED);
  // Negative selectors that passed the first test pass this one too. In a checking bag 6000 is
  // accepted and 6001 refused; without checking, both 0 and 6001 go through.
  if (bag->checkSelectors && (selector == 0 || selector > 6000))
    return f.fail(XKRC_SELECTOR_OUT_OF_RANGE);
  return true;
}

// The string's length: BufferLength, or up to its NUL for -1. False with the reason set.
bool stringLength(CallFrame& f, int32_t bufferLength, const char* buffer, int32_t* length) {
  // -1 is the one negative length with a meaning, so -2 and below are refused before the buffer is
  // looked at.
  if (bufferLength < -1) return f.fail(XKRC_BUFFER_LENGTH_ERROR);
  // The scan is capped at INT32_MAX, so its result always fits the int32_t length. The NUL itself
  // is not counted: "abc" gives 3.
  if (bufferLength == -1) {
    if (!readable(buffer, 1)) return f.fail(XKRC_BUFFER_ERROR);
    *length = int32_t(strnlen(buffer, INT32_MAX));
    return true;
  }
  // A length of 0 skips the probe, so an empty string may come with any buffer pointer, null
  // included.
  if (bufferLength > 0 && !readable(buffer, uint32_t(bufferLength)))
    return f.fail(XKRC_BUFFER_ERROR);
  *length = bufferLength;
  return true;
}

// Writes the two leading inputs shared by the calls that work on items; calls on a whole bag write
// the handle themselves.
void inputs(ApiDump& d, XKHBAG bag, int32_t selector) {
  d.value("Bag:", bag);
  d.value("Selector:", selector);
}

}  // namespace
}  // namespace xk::bag

using namespace xk::bag;

// Makes a bag and hands its handle back through bag. As in the other exported calls, a refused
// parameter does not return early but falls through to the exit dump, so the codes are recorded on
// every path.
extern "C" void xkCreateBag(int32_t options, XKHBAG* bag, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkCreateBag, xk::fn::zaiXKCreateBag, "xkCreateBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Options:", options);
  d.outputs({"Bag"});
  // The new handle is held here first, so a failed call leaves the caller's variable as it was.
  BagHandle made = 0;
  // The mask admits the five options 0x01 to 0x10. kSystemBag is 0x20, so an application cannot
  // ask for a system bag: 0x21 & ~0x1F leaves 0x20 and fails. Admin and command exclude each
  // other, so 0x11 fails as well.
  if ((options & ~0x1F) != 0 || ((options & kAdminBag) && (options & kCommandBag)))
    f.fail(XKRC_OPTIONS_ERROR);
  else if (!writable(bag, sizeof *bag))
    f.fail(XKRC_HBAG_ERROR);
  else
    zaiCreateBag(options, &made, cc, rc);
  // Success implies that the writable test above was passed, so the store needs no test of its
  // own.
  if (*cc == XKCC_OK) *bag = made;
  d.exit({"Options"});
  d.pointed("Bag:", bag);
  d.codes(cc, rc);
}

// Takes the handle by address because it is overwritten once the bag is gone. The system-bag test
// is made here and not through alterable, since deletion reports a reason of its own.
extern "C" void xkDeleteBag(XKHBAG* bag, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkDeleteBag, xk::fn::zaiXKDeleteBag, "xkDeleteBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.pointed("Bag:", bag);
  d.outputs({});
  // The pointer is tested before the handle is read through it; the comma expression records the
  // failure and yields null, which skips both branches below.
  ZABG* b = writable(bag, sizeof *bag) ? bagChecked(f, *bag) : (f.fail(XKRC_HBAG_ERROR), nullptr);
  if (b != nullptr && b->systemBag) {
    f.fail(XKRC_SYSTEM_BAG_NOT_DELETABLE);
  } else if (b != nullptr) {
    // The caller's handle is made unusable after this call whatever codes the deletion returns.
    // When a system bag is refused, the handle keeps its value.
    zaiDeleteBag(bag, cc, rc);
    *bag = XKHB_UNUSABLE;
  }
  d.exit({"Bag"});
  d.pointed("Bag:", bag);
  d.codes(cc, rc);
}

extern "C" void xkAddInteger(XKHBAG bag, int32_t selector, int32_t value, int32_t* cc,
                             int32_t* rc) {
  CallFrame f(xk::fn::xkAddInteger, xk::fn::zaiXKAddInteger, "xkAddInteger", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemValue:", value);
  d.outputs({});
  if (ZABG* b = alterable(f, bag)) {
    // Items are added under user selectors only, so every negative value, wildcards included, is
    // refused before the general check runs.
    if (selector < 0)
      f.fail(XKRC_SELECTOR_OUT_OF_RANGE);
    else if (selectorFits(b, selector, kIntegerItem, cc, rc))
      zaiAddInteger(b, selector, value, cc, rc);
  }
  d.exit({"Bag", "Selector", "ItemValue"});
  d.codes(cc, rc);
}

// Changes an integer item in place. Unlike adding, this lets negative selectors reach the selector
// check, so system items are not ruled out here, apart from the bag options.
extern "C" void xkSetInteger(XKHBAG bag, int32_t selector, int32_t index, int32_t value,
                             int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkSetInteger, xk::fn::zaiXKSetInteger, "xkSetInteger", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.value("ItemValue:", value);
  d.outputs({});
  if (ZABG* b = alterable(f, bag)) {
    // The bag's options are readable as an item but fixed for the caller, so they get a specific
    // reason before the general check.
    if (selector == kSelBagOptions)
      f.fail(XKRC_SYSTEM_ITEM_NOT_ALTERABLE);
    else if (selectorFits(b, selector, kIntegerItem, cc, rc))
      zaiSetInteger(b, selector, index, value, cc, rc);
  }
  d.exit({"Bag", "Selector", "ItemIndex", "ItemValue"});
  d.codes(cc, rc);
}

extern "C" void xkInquireInteger(XKHBAG bag, int32_t selector, int32_t index, int32_t* value,
                                 int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkInquireInteger, xk::fn::zaiXKInquireInteger, "xkInquireInteger", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.outputs({"ItemValue"});
  if (ZABG* b = bagChecked(f, bag)) {
    // The empty branch is deliberate: searchFits has already set the reason, and the chain only
    // has to end. The selector is tested before the value pointer, so when both are wrong the
    // caller sees the selector's reason.
    if (!searchFits(b, selector, kIntegerItem, cc, rc)) {
    } else if (!writable(value, sizeof *value)) {
      f.fail(XKRC_ITEM_VALUE_ERROR);
    } else {
      zaiInquireInteger(b, selector, index, value, cc, rc);
    }
  }
  d.exit({"Bag", "Selector", "ItemIndex"});
  d.pointed("ItemValue:", value);
  d.codes(cc, rc);
}

// Adds a string under a user selector. The caller gives no character set: the string takes the one
// the bag holds at the time of the call.
extern "C" void xkAddString(XKHBAG bag, int32_t selector, int32_t bufferLength,
                            const char* buffer, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkAddString, xk::fn::zaiXKAddString, "xkAddString", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("Bufferlength:", bufferLength);
  d.buffer("Buffer:", buffer, bufferLength);
  d.outputs({});
  int32_t length = 0, ccsid = 0;
  if (ZABG* b = alterable(f, bag)) {
    if (selector < 0) {
      f.fail(XKRC_SELECTOR_OUT_OF_RANGE);
    } else if (selectorFits(b, selector, kStringItem, cc, rc) &&
               stringLength(f, bufferLength, buffer, &length)) {
      // The character set is kept as a system item of the bag under selector -1. It is fetched
      // only after the selector and the buffer have passed, so their reasons take precedence.
      zaiInquireInteger(b, kSelCodedCharSetId, kOnlyItem, &ccsid, cc, rc);
      // A bag whose character set is -1 cannot lend it to a string. The test on cc keeps the
      // reason of a failed inquiry from being replaced.
      if (*cc == XKCC_OK && ccsid == -1) f.fail(XKRC_CODED_CHAR_SET_ID_ERROR);
      if (*cc == XKCC_OK) zaiAddString(b, selector, length, buffer, ccsid, cc, rc);
    }
  }
  d.exit({"Bag", "Selector", "BufferLength", "Buffer"});
  d.codes(cc, rc);
}

// Replaces the bytes of a string item. No character set is looked up or passed on here, in
// contrast to xkAddString.
extern "C" void xkSetString(XKHBAG bag, int32_t selector, int32_t index, int32_t bufferLength,
                            const char* buffer, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkSetString, xk::fn::zaiXKSetString, "xkSetString", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.value("Bufferlength:", bufferLength);
  d.buffer("Buffer:", buffer, bufferLength);
  d.outputs({});
  int32_t length = 0;
  if (ZABG* b = alterable(f, bag)) {
    if (selector == kSelBagOptions)
      f.fail(XKRC_SYSTEM_ITEM_NOT_ALTERABLE);
    else if (selectorFits(b, selector, kStringItem, cc, rc) &&
             stringLength(f, bufferLength, buffer, &length))
      zaiSetString(b, selector, index, length, buffer, cc, rc);
  }
  d.exit({"Bag", "Selector", "ItemIndex", "BufferLength", "Buffer"});
  d.codes(cc, rc);
}

extern "C" void xkInquireString(XKHBAG bag, int32_t selector, int32_t index,
                                int32_t bufferLength, char* buffer, int32_t* stringLength,
                                int32_t* ccsid, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkInquireString, xk::fn::zaiXKInquireString, "xkInquireString", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.value("Bufferlength:", bufferLength);
  d.outputs({"Buffer", "Stringlength", "CodedCharSetId"});
  // The output pointers are tested before the selector, the reverse of xkInquireInteger. A buffer
  // length of 0 skips the buffer probe, and a null ccsid means the caller does not want the
  // character set, whereas stringLength must be writable.
  if (ZABG* b = bagChecked(f, bag)) {
    // The length is tested before the buffer, so a negative length is never probed.
    if (bufferLength < 0)
      f.fail(XKRC_BUFFER_LENGTH_ERROR);
    else if (bufferLength > 0 && !writable(buffer, uint32_t(bufferLength)))
      f.fail(XKRC_BUFFER_ERROR);
    else if (!writable(stringLength, sizeof *stringLength))
      f.fail(XKRC_STRING_LENGTH_ERROR);
    else if (ccsid != nullptr && !writable(ccsid, sizeof *ccsid))
      f.fail(XKRC_CODED_CHAR_SET_ID_ERROR);
    else if (searchFits(b, selector, kStringItem, cc, rc))
      zaiInquireString(b, selector, index, bufferLength, buffer, stringLength, ccsid, cc, rc);
  }
  d.exit({"Bag", "Selector", "ItemIndex", "BufferLength"});
  d.buffer("Buffer:", buffer, bufferLength);
  d.pointed("StringLength:", stringLength);
  d.pointed("CodedCharSetId:", ccsid);
  d.codes(cc, rc);
}

extern "C" void xkInquireBag(XKHBAG bag, int32_t selector, int32_t index, XKHBAG* value,
                             int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkInquireBag, xk::fn::zaiXKInquireBag, "xkInquireBag", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.outputs({"ItemValue"});
  if (ZABG* b = bagChecked(f, bag)) {
    // The output pointer comes before the selector here, so with both wrong the reason is
    // XKRC_ITEM_VALUE_ERROR. Keep the order: it decides which reason the caller gets.
    if (!writable(value, sizeof *value))
      f.fail(XKRC_ITEM_VALUE_ERROR);
    else if (searchFits(b, selector, kBagItem, cc, rc))
      zaiInquireBag(b, selector, index, value, cc, rc);
  }
  d.exit({"Bag", "Selector", "ItemIndex"});
  d.pointed("ItemValue:", value);
  d.codes(cc, rc);
}

extern "C" void xkInquireItemInfo(XKHBAG bag, int32_t selector, int32_t index,
                                  int32_t* outSelector, int32_t* type, int32_t* cc,
                                  int32_t* rc) {
  CallFrame f(xk::fn::xkInquireItemInfo, xk::fn::zaiXKInquireItemInfo, "xkInquireItemInfo", cc,
              rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.outputs({"OutSelector", "ItemType"});
  if (ZABG* b = bagChecked(f, bag)) {
    // The item's type is an output of this call, so the type-specific selector check cannot be
    // used; the test for any item takes its place and sets the reason itself.
    if (!anyItemSelectorFits(f, b, selector)) {
    } else if (!writable(outSelector, sizeof *outSelector)) {
      f.fail(XKRC_OUT_SELECTOR_ERROR);
    } else if (!writable(type, sizeof *type)) {
      f.fail(XKRC_ITEM_TYPE_ERROR);
    } else {
      zaiInquireItemInfo(b, selector, index, outSelector, type, cc, rc);
    }
  }
  d.exit({"Bag", "Selector", "ItemIndex"});
  d.pointed("OutSelector:", outSelector);
  d.pointed("ItemType:", type);
  d.codes(cc, rc);
}

// Records a selector to be inquired about. The selector becomes the value of an integer item
// stored under XKIACF_INQUIRY, so several calls produce several items with that same selector.
extern "C" void xkAddInquiry(XKHBAG bag, int32_t selector, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkAddInquiry, xk::fn::zaiXKAddInquiry, "xkAddInquiry", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.outputs({});
  if (ZABG* b = alterable(f, bag)) {
    if (!b->admin)
      f.fail(XKRC_BAG_WRONG_TYPE);
    else if (selector < 0 || (b->checkSelectors && (selector < 1 || selector > 4000)))
      f.fail(XKRC_SELECTOR_OUT_OF_RANGE);
    else
      zaiAddInteger(b, XKIACF_INQUIRY, selector, cc, rc);
  }
  d.exit({"Bag", "Selector"});
  d.codes(cc, rc);
}

extern "C" void xkDeleteItem(XKHBAG bag, int32_t selector, int32_t index, int32_t* cc,
                             int32_t* rc) {
  CallFrame f(xk::fn::xkDeleteItem, xk::fn::zaiXKDeleteItem, "xkDeleteItem", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.value("ItemIndex:", index);
  d.outputs({});
  if (ZABG* b = alterable(f, bag)) {
    // These two wildcards may pick an item for deletion, but only with a real index: -1 (only
    // item) and -2 (all items) are refused with them. The system wildcard and the system selectors
    // fall to the next test.
    const bool anyOrUser = selector == kAnySelector || selector == kAnyUserSelector;
    if (anyOrUser && (index == kOnlyItem || index == kAllItems))
      f.fail(XKRC_INDEX_ERROR);
    else if (selector < 0 && !anyOrUser)
      f.fail(XKRC_SELECTOR_OUT_OF_RANGE);
    else if (b->checkSelectors && (selector == 0 || selector > 6000))
      f.fail(XKRC_SELECTOR_OUT_OF_RANGE);
    else
      zaiDeleteItem(b, selector, index, false, cc, rc);
  }
  d.exit({"Bag", "Selector", "ItemIndex"});
  d.codes(cc, rc);
}

extern "C" void xkClearBag(XKHBAG bag, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkClearBag, xk::fn::zaiXKClearBag, "xkClearBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Bag:", bag);
  d.outputs({});
  if (ZABG* b = alterable(f, bag)) zaiClearBag(b, cc, rc);
  d.exit({"Bag"});
  d.codes(cc, rc);
}

extern "C" void xkTruncateBag(XKHBAG bag, int32_t count, int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkTruncateBag, xk::fn::zaiXKTruncateBag, "xkTruncateBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Bag:", bag);
  d.value("ItemCount:", count);
  d.outputs({});
  if (ZABG* b = alterable(f, bag)) {
    // Zero is a valid count. How a count beyond the bag's present size is treated is left to
    // zaiTruncateBag.
    if (count < 0)
      f.fail(XKRC_ITEM_COUNT_ERROR);
    else
      zaiTruncateBag(b, count, cc, rc);
  }
  d.exit({"Bag", "ItemCount"});
  d.codes(cc, rc);
}

extern "C" void xkCountItems(XKHBAG bag, int32_t selector, int32_t* count, int32_t* cc,
                             int32_t* rc) {
  CallFrame f(xk::fn::xkCountItems, xk::fn::zaiXKCountItems, "xkCountItems", cc, rc);
  ApiDump d(f);
  d.entry();
  inputs(d, bag, selector);
  d.outputs({"ItemCount"});
  if (ZABG* b = bagChecked(f, bag)) {
    // On any refusal *count is left alone. The count itself cannot fail: zaiCountItems returns a
    // number and takes no codes, and 0 makes it start at the first item.
    if (!writable(count, sizeof *count))
      f.fail(XKRC_ITEM_COUNT_ERROR);
    else if (anyItemSelectorFits(f, b, selector))
      *count = zaiCountItems(b, 0, selector);
  }
  d.exit({"Bag", "Selector"});
  d.pointed("ItemCount:", count);
  d.codes(cc, rc);
}
