// Fuzzes the dump tool's walks of the store over any cache image: the summary, the
// consistency check, the free chains, the registrations, the dump of every object and the
// area dump must end without a read outside the cache, whatever its header, links and lengths
// say. The image is the cache as a process maps it (its size word is cut to what is mapped).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cache_access.h"
#include "repository_dump.h"

namespace {

using namespace xk::cache;

// Writes nothing; takes every record offered formatted and answers nothing else.
void discard(RFDB*, const char* text, char* reply, uint32_t size) {
  if (reply == nullptr || size < 2) return;
  reply[0] = std::strstr(text, "(y/n)") != nullptr ? 'y' : '\0';
  reply[1] = '\0';
}

constexpr size_t kMapped = 4096;

// An eye-catcher where the area dump looks for one: at the offset, or behind an object header.
bool recordAt(const uint8_t* image, uint32_t offset) {
  auto eye = [&](uint32_t at, const char* e) { return std::memcmp(image + at, e, 4) == 0; };
  return eye(offset, "WDR ") || eye(offset + 48, "WDR ") || eye(offset, "WQR ") ||
         eye(offset + 44, "WQR ") || eye(offset, "RFSB");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(CacheHeader)) return 0;
  alignas(8) static uint8_t image[kMapped];
  std::memset(image, 0, sizeof image);
  std::memcpy(image, data, std::min(size, kMapped));
  auto* header = reinterpret_cast<CacheHeader*>(image);
  header->size = std::min<uint32_t>(header->size, kMapped);
  // No collection runs and nothing prints its own traces: a reader would wait or print.
  header->flags &= ~uint32_t(kCollecting | kDebugPrint);
  alignas(8) static uint8_t ownArea[kRegistrationHeaderBytes + 4 * kNewRegistrationWords];
  std::memset(ownArea, 0, sizeof ownArea);
  CacheHandle h{};
  h.header = header;
  h.regs = reinterpret_cast<RegistrationArea*>(ownArea);
  RFDB block{};
  block.version = 1;
  block.print = discard;
  block.cache = &h;
  block.detail = 0x7FF;
  for (uint32_t command : {uint32_t(rfdSUMMARY), uint32_t(rfdCHECK_CONSISTENCY),
                           uint32_t(rfdDUMP_FREE_CHAIN), uint32_t(rfdDUMP_REGISTRATIONS),
                           uint32_t(rfdDUMP_ALL)}) {
    block.command = command;
    rfdRepository(&block);
  }
  // Bytes at the start, then every record the image holds where the area dump finds one,
  // formatted.
  block.command = rfdDUMP_AREA;
  block.areaLength = 64;
  rfdRepository(&block);
  for (uint32_t offset = 4; offset + 52 <= header->size; offset += 4) {
    if (!recordAt(image, offset)) continue;
    block.areaOffset = offset;
    rfdRepository(&block);
  }
  return 0;
}
