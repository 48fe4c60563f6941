// Fuzzes the dump tool's questions with any answers: the input, cut at newlines, is what the
// user types, one line a question. The editors' filters must stay inside their fields, and the
// area dump of a small cache must end, asking for offsets, lengths and formatting, without a
// read outside the cache (it never gets a file name: a file would be made).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cache_access.h"
#include "repository_dump.h"

namespace {

using namespace xk::cache;

std::vector<std::string> g_answers;
size_t g_next = 0;

void answer(RFDB*, const char* text, char* reply, uint32_t size) {
  if (reply == nullptr) return;
  std::string a = g_next < g_answers.size() ? g_answers[g_next++] : "";
  if (std::strncmp(text, "Enter filename", 14) == 0 && !a.empty()) a = "screen";
  std::snprintf(reply, size, "%s", a.c_str());
}

// A cache of 4 KiB with one cluster queue in its first area.
constexpr uint32_t kSize = 4096;
alignas(8) uint8_t g_cache[kSize];

CacheHandle* smallCache() {
  static CacheHandle h{};
  auto* c = reinterpret_cast<CacheHeader*>(g_cache);
  initHeader(c, kSize, 2);
  uint32_t area = c->highWater;
  uint32_t length = sizeof(ClqHeader) + sizeof(ClqRecord);
  std::memcpy(g_cache + area, &length, 4);
  auto* q = reinterpret_cast<ClqRecord*>(g_cache + area + 4 + sizeof(ClqHeader));
  *q = ClqRecord{};
  std::memcpy(q->eye, "WQR ", 4);
  q->lengthWord = kClqLengthWord;
  q->queueType = 1;
  q->status = kLive;
  std::memset(q->name, 'Q', sizeof q->name);
  c->highWater = area + 4 + length;
  h.header = c;
  return &h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_answers.clear();
  g_next = 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    g_answers.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  RFDB block{};
  block.version = 1;
  block.print = answer;
  for (uint32_t command : {uint32_t(rfdSET_FILTERS), uint32_t(rfdSET_DETAIL)}) {
    block.command = command;
    rfdRepository(&block);
  }
  for (const RFDFILTER* f : {&block.qmgrName, &block.identifier, &block.channel, &block.cluster,
                             &block.queue})
    if (f->length > sizeof f->value) std::abort();
  // The offset is asked for first (a negative one is refused), the length last.
  block.cache = smallCache();
  block.command = rfdDUMP_AREA;
  block.areaOffset = 0xFFFFFFFFu;
  block.areaLength = -1;
  rfdRepository(&block);
  return 0;
}
