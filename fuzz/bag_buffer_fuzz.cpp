// The data bags' reader of command-format messages, of any content: whatever it reads cleanly
// is written back and reads the same. The first byte picks the bag's options; the rest is the
// message, in storage of its own exact size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bag.h"
#include "pcf_conversion.h"

namespace {

using namespace xk::bag;

bool sameItems(const ZABG* a, const ZABG* b) {
  if (itemCount(a) != itemCount(b)) return false;
  for (int32_t p = 0; p < itemCount(a); ++p) {
    const ZAPR* x = itemAt(a, p);
    const ZAPR* y = itemAt(b, p);
    if (x->selector != y->selector || x->type != y->type) return false;
    if (x->type == kIntegerItem && x->value != y->value) return false;
    if (x->type == kStringItem &&
        (x->length != y->length || x->ccsid != y->ccsid ||
         (x->length > 0 && std::memcmp(x->data, y->data, size_t(x->length)) != 0)))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > INT32_MAX) return 0;
  const int32_t options = data[0] & (kListForm | kReorder | kCheckSelectors);
  std::vector<uint8_t> message(data + 1, data + size);
  int32_t cc, rc;
  BagHandle first = 0, second = 0;
  zaiCreateBag(options, &first, &cc, &rc);
  zaiPCFMsgToBag(int32_t(message.size()), message.data(), bagOf(first), &cc, &rc);
  if (cc == 0) {
    // Written one structure per item, so the copy holds the same items in the same order.
    zaiCreateBag(0, &second, &cc, &rc);
    ZABG* plain = bagOf(second);
    zaiPCFMsgToBag(int32_t(message.size()), message.data(), plain, &cc, &rc);
    uint8_t* buffer = nullptr;
    int32_t command = 0, length = 0, type = 0;
    char format[8];
    zaiInquireInteger(plain, kSelCommand, 0, &command, &cc, &rc);
    zaiBagToPCFMsgInXKAIBuffer(plain, command, &buffer, &length, &type, format, &cc, &rc);
    if (cc != 0) std::abort();
    BagHandle third = 0;
    zaiCreateBag(0, &third, &cc, &rc);
    zaiPCFMsgToBag(length, buffer, bagOf(third), &cc, &rc);
    if (cc != 0 || !sameItems(plain, bagOf(third))) std::abort();
    zaiFreeXKAIBuffer(&buffer);
    zaiDeleteBag(&third, &cc, &rc);
  }
  for (BagHandle h : {first, second})
    if (bagOf(h) != nullptr) zaiDeleteBag(&h, &cc, &rc);
  return 0;
}
