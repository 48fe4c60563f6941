// Guarded private storage: one heap block per area, a guard tag in front of the caller's data
// and a byte-for-byte copy of it directly behind.
#include "storage.h"

#include <stdlib.h>
#include <string.h>

#include "pvdr.h"
#include "return_codes.h"
#include "live_areas.h"
#include "storage_heap.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

constexpr size_t kTagSize = sizeof(XSPG);
static_assert(kTagSize == 16);

char* headOf(void* data) { return static_cast<char*>(data) - kTagSize; }
char* dataOf(void* block) { return static_cast<char*>(block) + kTagSize; }

// The tail starts at data + length, without alignment, so tags are always copied, never cast.
XSPG readTag(const char* at) {
  XSPG tag;
  memcpy(&tag, at, kTagSize);
  return tag;
}
void writeTag(char* at, const XSPG& tag) { memcpy(at, &tag, kTagSize); }

// Frames a fresh block: head at the start, its copy behind the data.
void* frame(void* block, uint16_t component, uint32_t function, uint32_t length) {
  XSPG tag;
  memcpy(tag.eyecatcher, XSPG_EYECATCHER, sizeof tag.eyecatcher);
  tag.state = xcsSTORAGE_IN_USE;
  tag.component = component;
  tag.function = function;
  tag.length = length;
  char* data = dataOf(block);
  writeTag(static_cast<char*>(block), tag);
  writeTag(data + length, tag);
  return data;
}

// Gives both tags of an intact area the eye-catcher's first character and the state.
void markTags(void* data, char first, uint16_t state) {
  char* head = headOf(data);
  XSPG tag = readTag(head);
  tag.eyecatcher[0] = first;
  tag.state = state;
  writeTag(head, tag);
  writeTag(static_cast<char*>(data) + tag.length, tag);
}

// The report dumps copies of the tags; an area that is not live has none that may be read.
void reportDamage(xk::XkFunction function, uint32_t firstInsert, const XSPG* head,
                  const XSPG* tail) {
  xcsDumpList* dumps = nullptr;
  if (head != nullptr) xcsBuildDumpPtr(&dumps, 1, "Head", head, kTagSize);
  if (tail != nullptr) xcsBuildDumpPtr(&dumps, head != nullptr ? 2 : 1, "Tail", tail, kTagSize);
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = firstInsert;
  inserts.comment1 = head != nullptr ? "invalid head or tail tag" : "area not in use";
  xcsPVDR(function, 1, xecS_I_PRIVATE_MEMORY_ERROR, inserts, dumps, 0x2000);
}

uint32_t addressInsert(const void* data) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

bool sameTag(const XSPG& a, const XSPG& b) { return memcmp(&a, &b, kTagSize) == 0; }

// Checks both tags of the area at data; an area that was never handed out or is freed
// already is reported without touching it, a damaged one is reported and its head marked.
xecReturnCode checkArea(xk::XkFunction function, void* data, bool live) {
  if (!live) {
    reportDamage(function, addressInsert(data), nullptr, nullptr);
    return xecSTOP;
  }
  char* head = headOf(data);
  XSPG headTag = readTag(head);
  uint32_t firstInsert = function.number == xk::fn::xcsReallocMem.number
                             ? uint32_t(int32_t(*static_cast<const int8_t*>(data)))
                             : addressInsert(data);
  if (memcmp(headTag.eyecatcher, XSPG_EYECATCHER, 4) != 0) {
    reportDamage(function, firstInsert, &headTag, nullptr);
    return xecSTOP;
  }
  XSPG tailTag = readTag(static_cast<char*>(data) + headTag.length);
  if (sameTag(headTag, tailTag)) return 0;
  reportDamage(function, firstInsert, &headTag, &tailTag);
  headTag.eyecatcher[0] = '?';
  headTag.state = xcsSTORAGE_DAMAGED;
  writeTag(head, headTag);
  return xecSTOP;
}

// Blocks are sized in 64 bits, and lengths whose framed size would pass 32 bits are refused,
// so the size can never wrap to a block shorter than the tags written into it.
bool lengthFits(uint32_t length) { return length <= xcsMAX_PRIVATE_LENGTH; }
size_t blockSize(uint32_t length) { return size_t{length} + 2 * kTagSize; }

}  // namespace

namespace xk {

PrivateHeap& privateHeap() {
  static PrivateHeap heap{malloc, realloc, free};
  return heap;
}

}  // namespace xk

extern "C" {

xecReturnCode xcsGetMem(uint16_t component, uint32_t function, uint32_t length, uint16_t options,
                        void** pointer) {
  xtr_FNC_entry(xk::fn::xcsGetMem.id(), 0);
  void* block = lengthFits(length) ? xk::privateHeap().allocate(blockSize(length)) : nullptr;
  xecReturnCode rc = 0;
  if (block == nullptr) {
    *pointer = nullptr;
    rc = xecS_E_NONE;
  } else {
    *pointer = frame(block, component, function, length);
    if (!xk::addLiveArea(*pointer)) {
      xk::privateHeap().release(block);
      *pointer = nullptr;
      rc = xecS_E_NONE;
    }
  }
  xtr_parms("component:%u function:%lu length:%lu options:%u *pointer:%p", component,
            static_cast<unsigned long>(function), static_cast<unsigned long>(length), options,
            *pointer);
  xtr_FNC_retcode(xk::fn::xcsGetMem.exitId(), rc);
  return rc;
}

xecReturnCode xcsFreeMem(uint16_t component, void* pointer) {
  xtr_FNC_entry(xk::fn::xcsFreeMem.id(), 0);
  xtr_parms("component:%u pointer:%p", component, pointer);
  xecReturnCode rc = 0;
  // A null address has no tags; like free(), nothing is to be done.
  if (pointer != nullptr) {
    // Taken out of the live set first, so that two frees racing each other cannot both
    // pass; a damaged area is kept, and stays live.
    bool live = xk::removeLiveArea(pointer);
    rc = checkArea(xk::fn::xcsFreeMem, pointer, live);
    if (rc != 0 && live) xk::addLiveArea(pointer);
    if (rc == 0) {
      markTags(pointer, '?', xcsSTORAGE_FREED);
      xk::privateHeap().release(headOf(pointer));
    }
  }
  xtr_FNC_retcode(xk::fn::xcsFreeMem.exitId(), rc);
  return rc;
}

xecReturnCode xcsReallocMem(uint16_t component, uint32_t function, uint32_t length,
                            uint32_t /*options*/, void** pointer) {
  xtr_CEI_entry(xk::fn::xcsReallocMem.id(), 0);
  void* old = *pointer;
  xecReturnCode rc = 0;
  if (!lengthFits(length)) {
    rc = xecS_E_NONE;
  } else if (old != nullptr) {
    rc = checkArea(xk::fn::xcsReallocMem, old, xk::isLiveArea(old));
  }
  if (rc == 0) {
    uint16_t oldState = xcsSTORAGE_IN_USE;
    if (old != nullptr) {
      oldState = readTag(headOf(old)).state;
      markTags(old, '?', xcsSTORAGE_FREED);
    }
    void* block = old != nullptr ? xk::privateHeap().resize(headOf(old), blockSize(length))
                                 : xk::privateHeap().allocate(blockSize(length));
    if (block != nullptr) {
      if (old != nullptr) xk::removeLiveArea(old);
      *pointer = frame(block, component, function, length);
      if (!xk::addLiveArea(*pointer)) {
        xk::privateHeap().release(block);
        *pointer = nullptr;
        rc = xecS_E_NONE;
      }
    } else {
      if (old != nullptr) markTags(old, XSPG_EYECATCHER[0], oldState);
      rc = xecS_E_NONE;
    }
  }
  xtr_CEI_retcode(xk::fn::xcsReallocMem.exitId(), rc);
  return rc;
}

}  // extern "C"
