// Trace classes: which bits of the process's class mask admit a record of a given type and
// component. Table-free switches: they run on every traced call.
#include "cs_control.h"
#include "trace.h"
#include "trace_layouts.h"

namespace {

// Decides whether a trace record is wanted. xtrTestVDXTrace turns the record's type and component
// into the class bits that would admit it and compares them with the process's mask, which
// xtrSetUpTrace stores. flows_class supplies the component's group bit, from which the entry, exit
// and data tests are built. One shared bit is enough, except for the two parameter types that pass
// two tests.
constexpr uint32_t kEveryEntry = 0x4;
constexpr uint32_t kEveryExit = 0x8;
constexpr uint32_t kApi = 0x1;
constexpr uint32_t kComms = 0x2;
constexpr uint32_t kStart = 0x4000;
constexpr uint32_t kText = 0x8000;
constexpr uint32_t kParms = 0x40000;
constexpr uint32_t kDetail = 0x80000;
// Leaves out 0x10000, 0x20000 and kDetail, so a mask holding just those bits admits no message
// records.
constexpr uint32_t kAll = 0x34FFFF;

// Flows bit of a component; its data bit is the matching bit of the data group.
uint32_t flows_class(uint16_t component) {
  switch (component) {
    case 23: case 24:
      return 0x10;
    case 1: case 2: case 3: case 4: case 5: case 11: case 13: case 14: case 21: case 22:
    case 25: case 26: case 27: case 28: case 29: case 30: case 32: case 34: case 35:
      return 0x20;
    case 8: case 17: case 20:
      return 0x40;
    case 15: case 18: case 19:
      return 0x80;
    case 36:
      return 0x100000;
    default:
      return 0x100;
  }
}

}  // namespace

extern "C" {

uint32_t xtrTestEntry(uint16_t component) { return flows_class(component) | kEveryEntry; }
uint32_t xtrTestRet(uint16_t component) { return flows_class(component) | kEveryExit; }

uint32_t xtrTestDATA(uint16_t component) {
  uint32_t flows = flows_class(component);
  // 0x100000 is mapped by hand because shifting it by 5 would give 0x2000000, not its data bit.
  return flows == 0x100000 ? 0x200000 : flows << 5;  // 0x10 -> 0x200 ... 0x100 -> 0x2000
}

uint32_t xtrTestVDXTrace(uint16_t type, uint16_t component) {
  const CSCtrlBlock* c = CSCtrl;
  if (c == nullptr) return 0;
  // Loaded once, so the whole decision rests on one value even if another thread sets up tracing
  // meanwhile.
  uint32_t mask = __atomic_load_n(&c->xihTraceClassMask, __ATOMIC_RELAXED);
  uint32_t need;
  switch (type) {
    case xtrTYPE_API_ENTRY: case xtrTYPE_API_EXIT: case xtrTYPE_TEXT_API: case xtrTYPE_DATA_API:
      need = kApi;
      break;
    case xtrTYPE_CEI_ENTRY: case xtrTYPE_FNC_ENTRY:
      need = xtrTestEntry(component);
      break;
    case xtrTYPE_CEI_EXIT: case xtrTYPE_FNC_EXIT:
      need = xtrTestRet(component);
      break;
    case xtrTYPE_TEXT:
      need = kText;
      break;
    case xtrTYPE_DATA:
      need = xtrTestDATA(component);
      break;
    case xtrTYPE_MESSAGE: case xtrTYPE_0F: case xtrTYPE_MESSAGE_TEXT1: case xtrTYPE_MESSAGE_TEXT2:
    case xtrTYPE_MESSAGE_TEXT3:
      need = kAll;
      break;
    case xtrTYPE_COMM_SENT: case xtrTYPE_COMM_RECEIVED: case xtrTYPE_COMM_HEADER:
      need = kComms;
      break;
    case xtrTYPE_START:
      need = kStart;
      break;
    case xtrTYPE_18:
      need = 0x10000;
      break;
    case xtrTYPE_19:
      need = 0x20000;
      break;
    case xtrTYPE_PARMS:
      // Needs a parameter bit and an entry bit: mask 0x40004 admits the record, 0x40000 alone does
      // not. kDetail also serves here, so 0x80004 admits both parameter types.
      return (mask & (kParms | kDetail)) && (mask & xtrTestEntry(component)) ? 1 : 0;
    case xtrTYPE_PARMS_DETAIL:
      return (mask & kDetail) && (mask & xtrTestEntry(component)) ? 1 : 0;
    case xtrTYPE_PARMS_ENTRY:
      need = xtrTestEntry(component);
      break;
    default:
      // An unlisted type is refused whatever the mask.
      return 0;
  }
  return (mask & need) ? 1 : 0;
}

}  // extern "C"
