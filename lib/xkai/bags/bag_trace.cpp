// The dump of a bag's contents to the trace.
#include "bag_trace.h"

#include <cstdio>

#include "cs_control.h"
#include "trace.h"

namespace xk::bag {
namespace {

// Writes a readable listing of a bag to the process trace: a header with its address and size,
// then one line per item by index. The trace mask in the shared control block is tested first, so
// an untraced call formats nothing. All three class bits must be on together: a mask of 0x420
// lacks 0x80000 and yields no dump.
constexpr uint32_t kContentsClasses = 0x20 | 0x400 | 0x80000;

bool contentsTraced() {
  const CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return false;
  const uint32_t mask = __atomic_load_n(&c->xihTraceClassMask, __ATOMIC_RELAXED);
  return (mask & kContentsClasses) == kContentsClasses;
}

}  // namespace

void zaiTraceBagContents(const ZABG* bag) {
  FunctionTrace trace(fn::zaiDisplayBag);
  if (!contentsTraced()) return;
  char line[96];
  std::snprintf(line, sizeof line, "Bag Details %p", static_cast<const void*>(bag));
  xtr_text(line);
  std::snprintf(line, sizeof line, "Size:%d", itemCount(bag));
  xtr_text(line);
  xtr_text("Index: Selector: Value:");
  for (int32_t p = 0; p < itemCount(bag); ++p) {
    const ZAPR* item = itemAt(bag, p);
    switch (item->type) {
      case kIntegerItem:
        std::snprintf(line, sizeof line, "  %-2d     %-4d     (%d)", p, item->selector, item->value);
        xtr_text(line);
        break;
      case kBagItem:
        std::snprintf(line, sizeof line, "  %-2d     %-4d     (%p)", p, item->selector,
                      static_cast<const void*>(bagOf(item->value)));
        xtr_text(line);
        break;
      default:
        // Any type other than integer or bag is shown as a string, whose bytes follow in a
        // separate dump.
        std::snprintf(line, sizeof line, "  %-2d     %-4d      ccsid: %d   String->", p,
                      item->selector, item->ccsid);
        xtr_text(line);
        // The dump length is 16 bits wide, so it is capped before the cast; 70000 would otherwise
        // wrap to 4464 instead of giving 65535.
        if (item->length > 0)
          xtr_data(fn::zaiDisplayBag, item->data,
                   uint16_t(item->length > UINT16_MAX ? UINT16_MAX : item->length));
        break;
    }
  }
}

}  // namespace xk::bag
