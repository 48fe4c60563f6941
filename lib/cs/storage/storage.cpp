// Guarded private storage: one heap block per area, a guard tag in front of the caller's data
// and a byte-for-byte copy of it directly behind.
#include "storage.h"

#include <stdlib.h>
#include <string.h>

#include "pvdr.h"
#include "return_codes.h"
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

// The report dumps copies of the tags: after a double free the head lies in freed storage.
void reportDamage(xk::XkFunction function, uint32_t firstInsert, const XSPG& head,
                  const XSPG* tail) {
  xcsDumpList* dumps = nullptr;
  xcsBuildDumpPtr(&dumps, 1, "Head", &head, kTagSize);
  if (tail != nullptr) xcsBuildDumpPtr(&dumps, 2, "Tail", tail, kTagSize);
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = firstInsert;
  inserts.comment1 = "invalid head or tail tag";
  xcsPVDR(function, 1, xecS_I_PRIVATE_MEMORY_ERROR, inserts, dumps, 0x2000);
}

// A double free reads the head of a block that is back in the heap: that read is the
// detection. It is made with plain loads (no library calls the sanitizer intercepts), and
// nothing else touches the area until the head has been found intact.
__attribute__((no_sanitize("address"))) XSPG copyTag(const char* at) {
  XSPG tag;
  char* out = reinterpret_cast<char*>(&tag);
  const volatile char* in = at;  // volatile: the loop must not become a memcpy call
  for (size_t i = 0; i < kTagSize; ++i) out[i] = in[i];
  return tag;
}

// The first byte of the data, read in the same way: a resize reports it.
__attribute__((no_sanitize("address"))) uint32_t firstDataByte(const void* data) {
  return static_cast<uint32_t>(static_cast<int32_t>(*static_cast<const volatile int8_t*>(data)));
}

bool sameTag(const XSPG& a, const XSPG& b) { return memcmp(&a, &b, kTagSize) == 0; }

// Checks both tags of the area at data; a damaged area is reported and its head marked.
xecReturnCode checkArea(xk::XkFunction function, void* data, uint32_t firstInsert) {
  char* head = headOf(data);
  XSPG headTag = copyTag(head);
  if (memcmp(headTag.eyecatcher, XSPG_EYECATCHER, 4) != 0) {
    reportDamage(function, firstInsert, headTag, nullptr);
    return xecSTOP;
  }
  XSPG tailTag = readTag(static_cast<char*>(data) + headTag.length);
  if (sameTag(headTag, tailTag)) return 0;
  reportDamage(function, firstInsert, headTag, &tailTag);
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
    rc = checkArea(xk::fn::xcsFreeMem, pointer,
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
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
    rc = checkArea(xk::fn::xcsReallocMem, old, firstDataByte(old));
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
      *pointer = frame(block, component, function, length);
    } else {
      if (old != nullptr) markTags(old, XSPG_EYECATCHER[0], oldState);
      rc = xecS_E_NONE;
    }
  }
  xtr_CEI_retcode(xk::fn::xcsReallocMem.exitId(), rc);
  return rc;
}

}  // extern "C"
