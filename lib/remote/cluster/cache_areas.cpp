// The areas of the cache and the allocator with its two free chains (by address and by size).
//
// Every change is ordered so that a holder killed between two stores leaves the tiling whole:
// a length word is written before the link or high-water mark that exposes it, and an area is
// taken off both chains before its length changes. The next taker of the mutex rebuilds the
// chains from the areas that are on both; an area caught between them leaks, never is shared.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "cache_internal.h"
#include "cluster_cache.h"
#include "error_log.h"
#include "return_codes.h"
#include "trace.h"

namespace xk::cache {
namespace {

// Hands out and takes back variable-length areas inside the shared cache. Areas lie end to end
// from the first area offset to the high-water mark, each a 4-byte length word followed by its
// data; a free area keeps its two chain links in that data. Under the cache lock, an allocation
// takes the first sufficient area of the size chain or else raises the mark, and a release merges
// touching free neighbours before linking the result into both chains. The tiling of length words
// is the ground truth from which the chains can be repaired and checked.
bool g_lastAllocFailed = false;

// Null unless the offset is a multiple of 4 and the whole area ends at or below the high-water
// mark. It does not tell whether the area is free: freeArea uses it on areas still in use.
FreeArea* freeAt(const CacheHandle& h, uint32_t offset) {
  auto* a = at<FreeArea>(h, offset);
  if (a == nullptr || offset % 4 != 0 || offset + 4ull + a->length > load(h.header->highWater))
    return nullptr;
  return a;
}

// The chains are at most this long; a longer walk has met a loop.
uint32_t walkLimit(const CacheHandle& h) { return cacheSize(h) / 12 + 1; }

// Reports the bytes of an area that a chain should have held, or none if the offset is outside the
// cache, and gives the caller the recorded error.
xecReturnCode missingFree(RWRK* context, const CacheHandle& h, uint32_t offset) {
  const auto* a = at<FreeArea>(h, offset);
  // The area as its length word gives it, but never past the cache.
  uint64_t shown = a == nullptr ? 0 : std::min<uint64_t>(uint64_t(a->length) + 4, cacheSize(h) - offset);
  report(xk::fn::rfiFreeCacheArea, rrcE_REPOSITORY_ERROR, "Free area", a, uint32_t(shown));
  return recordError(context, rrcE_REPOSITORY_ERROR);
}

// Unlinks offset from the chain whose link sits at linkAt in every free area.
bool unlinkFrom(const CacheHandle& h, uint32_t* head, size_t linkAt, uint32_t offset) {
  // The pointer names the word that refers to the current area, first the head and then a link
  // inside an area, so removing the first member and a later one is the same store.
  uint32_t* link = head;
  for (uint32_t n = 0; *link != 0 && n < walkLimit(h); ++n) {
    FreeArea* a = freeAt(h, *link);
    if (a == nullptr) return false;
    if (*link == offset) {
      publish(*link, *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(a) + linkAt));
      return true;
    }
    link = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(a) + linkAt);
  }
  return false;
}

// Both unlinks run before either result is tested, so a failure on the address chain does not
// leave the area on the size chain.
xecReturnCode removeFree(RWRK* context, CacheHandle& h, uint32_t offset) {
  bool a = unlinkFrom(h, &h.header->freeByAddress, offsetof(FreeArea, nextByAddress), offset);
  bool s = unlinkFrom(h, &h.header->freeBySize, offsetof(FreeArea, nextBySize), offset);
  return a && s ? 0 : missingFree(context, h, offset);
}

// Links a free area (its length final) into both chains.
void insertFree(CacheHandle& h, uint32_t offset) {
  FreeArea* f = at<FreeArea>(h, offset);
  uint32_t* link = &h.header->freeByAddress;
  for (uint32_t n = 0; *link != 0 && *link < offset && n < walkLimit(h); ++n)
    link = &freeAt(h, *link)->nextByAddress;
  // The area's own link is set first, because the store after it makes the area reachable.
  f->nextByAddress = *link;
  publish(*link, offset);
  link = &h.header->freeBySize;
  for (uint32_t n = 0; *link != 0 && n < walkLimit(h); ++n) {
    FreeArea* a = freeAt(h, *link);
    // Only a strictly longer area stops the walk, so equals keep their order of arrival: 40 goes
    // into 24, 40, 64 just before 64.
    if (a->length > f->length) break;
    link = &a->nextBySize;
  }
  f->nextBySize = *link;
  publish(*link, offset);
}

// Adds a released area, merged with the free neighbours that touch it.
xecReturnCode addFreed(RWRK* context, CacheHandle& h, uint32_t offset) {
  FreeArea* f = at<FreeArea>(h, offset);
  uint32_t lower = 0;
  uint32_t upper = 0;
  // The address order lets the walk stop at the first area above the freed one. For an area at
  // 1000 with length 36, a free area at 1040 is the upper neighbour, and one at 960 with length 36
  // is the lower, as 960 + 4 + 36 = 1000.
  for (uint32_t o = h.header->freeByAddress, n = 0; o != 0 && n < walkLimit(h); ++n) {
    FreeArea* a = freeAt(h, o);
    if (a == nullptr) break;
    if (o > offset) {
      if (o == offset + 4 + f->length) upper = o;
      break;
    }
    if (o + 4 + a->length == offset) lower = o;
    o = a->nextByAddress;
  }
  xecReturnCode rc = 0;
  // Neighbours leave the chains while their lengths are still the old ones; a length changed in
  // place would break the order of the size chain.
  if (lower != 0) rc = removeFree(context, h, lower);
  if (rc == 0 && upper != 0) rc = removeFree(context, h, upper);
  if (rc != 0) return rc;
  parkPoint("merge");
  uint32_t upperBytes = upper != 0 ? 4 + at<FreeArea>(h, upper)->length : 0;
  if (lower != 0) {
    FreeArea* l = at<FreeArea>(h, lower);
    // One store swallows the freed area and the upper neighbour, whose length words become plain
    // data. Lengths 36, 36 and 56 give 36 + 4 + 36 + 60 = 136.
    publish(l->length, l->length + 4 + f->length + upperBytes);
    offset = lower;
  } else if (upper != 0) {
    publish(f->length, f->length + upperBytes);
  }
  insertFree(h, offset);
  return 0;
}

// The size chain ascends, so the first area long enough is also the tightest fit. Running out of
// space is returned without being recorded, since allocArea may try again.
xecReturnCode cutFromChains(RWRK* context, CacheHandle& h, uint32_t length, void** address) {
  for (uint32_t o = h.header->freeBySize, n = 0; o != 0 && n < walkLimit(h); ++n) {
    FreeArea* a = freeAt(h, o);
    if (a == nullptr) break;
    if (a->length >= length) {
      xecReturnCode rc = removeFree(context, h, o);
      if (rc != 0) return rc;
      parkPoint("cut");
      // A small surplus is not split off; the caller then gets the whole area and its length word
      // stays as it was.
      if (a->length > length + kCutSlack) {
        uint32_t rest = o + 4 + length;
        // The remainder's length word is written while it is still data of the larger area; the
        // next store makes it an area. Cutting 40 from an area at 1000 with length 200 puts the
        // rest at 1044 with length 156, and both end at 1204.
        publish(at<FreeArea>(h, rest)->length, a->length - length - 4);
        publish(a->length, length);
        parkPoint("cut-rest");
        rc = addFreed(context, h, rest);
        if (rc != 0) return rc;
      }
      *address = reinterpret_cast<uint8_t*>(a) + 4;
      return 0;
    }
    o = a->nextBySize;
  }
  uint32_t hw = h.header->highWater;
  // Compared in 64 bits so that a large length cannot wrap. With the mark at 5000 and length 40,
  // the caller gets offset 5004 and the mark moves to 5044.
  if (uint64_t(length) + 4 <= uint64_t(cacheSize(h)) - hw) {
    publish(*at<uint32_t>(h, hw), length);
    parkPoint("bump");
    publish(h.header->highWater, hw + 4 + length);
    *address = base(h) + hw + 4;
    return 0;
  }
  return rrcE_NO_STORAGE;
}

}  // namespace

xecReturnCode allocArea(RWRK* context, CacheHandle& h, uint32_t length, void** address) {
  *address = nullptr;
  // Freed areas carry two links in their data, so none is smaller than that.
  uint64_t rounded = std::max<uint64_t>((uint64_t(length) + 3) & ~uint64_t(3), kMinAreaData);
  // This value stands when the request could never fit in the cache, and the lock is then not
  // taken.
  xecReturnCode rc = rrcE_NO_STORAGE;
  if (rounded + 4 <= cacheSize(h)) {
    CacheLock lock(context, h);
    rc = lock.rc();
    // At most two attempts. Only the owner, the handle with the repository queue open, gets the
    // second one, and only if rfxCheckRegister returns 0; otherwise the shortage is the result.
    for (int attempt = 0; rc == 0; ++attempt) {
      rc = cutFromChains(context, h, uint32_t(rounded), address);
      if (rc != rrcE_NO_STORAGE || attempt == 1 || !isOwner(h)) break;
      if (rfxCheckRegister(context, &h) != 0) break;
      rc = 0;
    }
  }
  if (rc == 0) {
    debugPrint(h, "rfiAllocCacheArea : %8ld @ %8ld\n", (long)rounded,
               (long)offsetOf(h, *address));
    g_lastAllocFailed = false;
    return 0;
  }
  if (rc == rrcE_NO_STORAGE) {
    debugPrint(h, "rfiAllocCacheArea : Failed to allocate %d bytes\n", int(rounded));
    recordError(context, rc);
    // The message is shown for the first failure of a run; later ones stay silent until an
    // allocation succeeds and resets the flag, which belongs to this process and not to the cache.
    if (!g_lastAllocFailed) {
      char text[64];
      snprintf(text, sizeof(text), "Pid(%d) Repository(%d,%d)", int(getpid()),
               int(h.header->highWater), int(cacheSize(h)));
      XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, text, nullptr, nullptr};
      if (context != nullptr)
        xcsDisplayMessageForSubpool(context->subpool, 9500, inserts, 0xF0000002u);
    }
    g_lastAllocFailed = true;
  }
  return rc;
}

// The address is that of the data, so the length word sits 4 bytes before it. For null the
// subtraction wraps, but inCache refuses the address before the offset is used.
xecReturnCode freeArea(RWRK* context, CacheHandle& h, void* address) {
  uint32_t offset = offsetOf(h, address) - 4;
  if (!inCache(h, address, kMinAreaData) || freeAt(h, offset) == nullptr)
    return recordError(context, rrcE_REPOSITORY_ERROR);
  debugPrint(h, "rfiFreeCacheArea : %8ld @ %8ld\n", (long)at<FreeArea>(h, offset)->length,
             (long)offset);
  CacheLock lock(context, h);
  if (lock.rc() != 0) return lock.rc();
  return addFreed(context, h, offset);
}

namespace {

// Offsets of the areas in the tiling; false when it is broken.
bool tiling(const CacheHandle& h, std::vector<uint32_t>& starts) {
  uint32_t hw = load(h.header->highWater);
  if (hw > cacheSize(h) || hw < firstAreaOffset(*h.header)) return false;
  // Each length word leads to the next area. A step is at least 4 bytes, so the walk ends even on
  // damaged lengths; on false the list may hold the offsets found so far.
  for (uint32_t o = firstAreaOffset(*h.header); o < hw;) {
    uint32_t length = *at<uint32_t>(h, o);
    if (length % 4 != 0 || uint64_t(o) + 4 + length > hw) return false;
    starts.push_back(o);
    o += 4 + length;
  }
  return true;
}

// Stops at 0, at an offset where no area starts, or at one already seen. A damaged chain thus
// yields its usable front part and a loop cannot hang the walk.
std::vector<uint32_t> chainMembers(const CacheHandle& h, uint32_t head, size_t linkAt,
                                   const std::set<uint32_t>& valid) {
  std::vector<uint32_t> out;
  std::set<uint32_t> seen;
  for (uint32_t o = head; o != 0 && valid.count(o) != 0 && seen.insert(o).second;) {
    out.push_back(o);
    o = *reinterpret_cast<const uint32_t*>(base(h) + o + linkAt);
  }
  return out;
}

}  // namespace

// Returns false and leaves the chains untouched if the tiling is broken, since no offset could
// then be relied on.
bool repairFreeChains(CacheHandle& h) {
  std::vector<uint32_t> starts;
  if (!tiling(h, starts)) return false;
  std::set<uint32_t> valid(starts.begin(), starts.end());
  auto byAddress =
      chainMembers(h, h.header->freeByAddress, offsetof(FreeArea, nextByAddress), valid);
  auto bySize = chainMembers(h, h.header->freeBySize, offsetof(FreeArea, nextBySize), valid);
  std::set<uint32_t> onSize(bySize.begin(), bySize.end());
  std::vector<uint32_t> keep;
  for (uint32_t o : byAddress)
    if (onSize.count(o) != 0 && at<FreeArea>(h, o)->length >= kMinAreaData) keep.push_back(o);
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  // Both heads are emptied first, so the inserts below walk only links they have written
  // themselves.
  publish(h.header->freeByAddress, 0);
  publish(h.header->freeBySize, 0);
  // Going from the highest address down, each insert finds its place at the head of the address
  // chain without a walk.
  for (auto it = keep.rbegin(); it != keep.rend(); ++it) insertFree(h, *it);
  return true;
}

// Changes nothing; returns an empty string when all holds, else the first rule found broken.
std::string checkStore(const CacheHandle& h) {
  std::vector<uint32_t> starts;
  if (!tiling(h, starts)) return "the tiling is broken";
  uint64_t bytes = 0;
  for (uint32_t o : starts) bytes += 4 + *at<uint32_t>(h, o);
  if (bytes != h.header->highWater - firstAreaOffset(*h.header)) return "the bytes do not add up";
  std::set<uint32_t> valid(starts.begin(), starts.end());
  auto byAddress =
      chainMembers(h, h.header->freeByAddress, offsetof(FreeArea, nextByAddress), valid);
  auto bySize = chainMembers(h, h.header->freeBySize, offsetof(FreeArea, nextBySize), valid);
  uint32_t last = 0;
  for (uint32_t o : byAddress) {
    if (o <= last) return "the address chain is out of order";
    last = o;
  }
  // chainMembers stops silently at a bad or repeated offset, so a last member whose link is not 0
  // shows that the walk was cut short.
  if (!byAddress.empty() && at<FreeArea>(h, byAddress.back())->nextByAddress != 0)
    return "the address chain leaves the tiling";
  uint32_t lastLength = 0;
  for (uint32_t o : bySize) {
    if (at<FreeArea>(h, o)->length < lastLength) return "the size chain is out of order";
    lastLength = at<FreeArea>(h, o)->length;
  }
  if (!bySize.empty() && at<FreeArea>(h, bySize.back())->nextBySize != 0)
    return "the size chain leaves the tiling";
  std::set<uint32_t> a(byAddress.begin(), byAddress.end());
  std::set<uint32_t> s(bySize.begin(), bySize.end());
  if (a != s) return "the chains hold different areas";
  return {};
}

}  // namespace xk::cache

using namespace xk::cache;

XCS_BEGIN_C

xecReturnCode rfiAllocCacheArea(RWRK* context, void* handle, uint32_t, uint32_t length,
                                void** address) {
  xk::FunctionTrace trace(xk::fn::rfiAllocCacheArea);
  return trace.exit(allocArea(context, *handleOf(handle), length, address));
}

// The unnamed argument is ignored; the address must be one that rfiAllocCacheArea gave out.
xecReturnCode rfiFreeCacheArea(RWRK* context, void* handle, uint32_t, void* address) {
  xk::FunctionTrace trace(xk::fn::rfiFreeCacheArea);
  return trace.exit(freeArea(context, *handleOf(handle), address));
}

// Adds the key's 32-bit words, wrapping on overflow, and takes the remainder: words 5, 9 and 3
// with 8 buckets give 17 % 8 = 1. chainHead computes the same sum for itself, so the two must
// change together.
uint32_t GetHashKey(const void* key, uint32_t words, uint32_t buckets) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t w = 0;
    std::memcpy(&w, static_cast<const uint8_t*>(key) + 4 * i, 4);  // any alignment
    sum += w;
  }
  return buckets == 0 ? 0 : sum % buckets;
}

XCS_END_C
