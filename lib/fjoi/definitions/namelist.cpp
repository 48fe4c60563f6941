// The namelist: its name count and names, inquired once and kept.
#include <cstring>

#include "fields.h"
#include "fjo_definitions.h"
#include "fjo_storage.h"
#include "object_support.h"

namespace {

constexpr long kNameCount = 19;
constexpr long kNames = 2020;
constexpr long kNamelistName = 2010;
constexpr long kNamelistDescription = 2009;

}  // namespace

FjoNml::FjoNml() { descriptor().ObjectType = 2; }
FjoNml::FjoNml(const char* name) : FjoNml() { setName(name); }
FjoNml::FjoNml(const FjoNml& other) : FjoNml() { *this = other; }

FjoNml& FjoNml::operator=(const FjoNml& other) {
  if (this == &other) return *this;
  FjoObj::operator=(other);
  freeNames();
  // Just the count flag is taken over here. The names flag follows once the names are really
  // copied, so after a failed allocation the count is still known and namelistName() inquires the
  // names afresh.
  cacheFlags_ = other.cacheFlags_ & kCountKnown;
  count_ = other.count_;
  size_t bytes = 0;
  if ((other.cacheFlags_ & kNamesCached) && fjo::arraySize(count_, XK_Q_NAME_LENGTH, bytes)) {
    names_ = static_cast<char*>(fjo::allocate(bytes));
    if (names_ == nullptr) {
      failed("FjoNamelist::operator= (error): storage not available", XKRC_STORAGE_NOT_AVAILABLE);
      return *this;
    }
    if (bytes != 0) std::memcpy(names_, other.names_, bytes);
    cacheFlags_ |= kNamesCached;
  }
  return *this;
}

FjoNml::~FjoNml() { freeNames(); }

void FjoNml::freeNames() {
  // Null is accepted by free, and the pointer and its flag are cleared together, so a second call
  // does no harm.
  fjo::release(names_);
  names_ = nullptr;
  cacheFlags_ &= uint8_t(~kNamesCached);
}

bool FjoNml::nameCount(long& count) {
  if (cacheFlags_ & kCountKnown) {
    count = count_;
    return true;
  }
  // A failed inquiry leaves the flag unset, so the next call asks again; after a success the kept
  // count answers.
  if (!inquire(kNameCount, count)) return false;
  count_ = int32_t(count);
  cacheFlags_ |= kCountKnown;
  return true;
}

long FjoNml::nameCount() {
  // This form has no way to report failure, so -2 is what the caller gets when a failed inquiry
  // leaves count alone.
  long count = -2;
  nameCount(count);
  return count;
}

bool FjoNml::namelistName(const long index, FjoStr& name) {
  if (index < 0) return failed("FjoNamelist::namelistName (error): index error", XKRC_INDEX_ERROR);
  long count = 0;
  if (!nameCount(count)) return false;
  size_t bytes = 0;
  // A count the queue manager gives is used only when its names fit 32 bits.
  if (!fjo::arraySize(count, XK_Q_NAME_LENGTH, bytes))
    return failed("FjoNamelist::namelistName (error): storage not available",
                  XKRC_STORAGE_NOT_AVAILABLE);
  // Indexes start at 0: with a count of 3, indexes 0 to 2 pass and 3 is refused. A count of 0
  // refuses every index, so the allocation below is not reached with zero bytes.
  if (index >= count)
    return failed("FjoNamelist::namelistName (error): index not present", XKRC_INDEX_NOT_PRESENT);
  if ((cacheFlags_ & kNamesCached) == 0) {
    char* names = static_cast<char*>(fjo::allocate(bytes));
    if (names == nullptr)
      return failed("FjoNamelist::namelistName (error): storage not available",
                    XKRC_STORAGE_NOT_AVAILABLE);
    std::memset(names, 0, bytes);
    // All names arrive in one block. It becomes names_ only after the inquiry succeeds; until then
    // it belongs to this call, which must release it on failure.
    if (!inquire(kNames, names, unsigned(bytes))) {
      fjo::release(names);
      return false;
    }
    names_ = names;
    cacheFlags_ |= kNamesCached;
  }
  // The names lie back to back at a fixed width, so index 2 starts two name lengths into the
  // block.
  name = fjo::fieldText(names_ + size_t(index) * XK_Q_NAME_LENGTH, XK_Q_NAME_LENGTH);
  return true;
}

FjoStr FjoNml::namelistName(const long index) {
  FjoStr name;
  namelistName(index, name);
  return name;
}

bool FjoNml::name(FjoStr& name) {
  XKOD& od = descriptor();
  // An empty name is inquired straight into the descriptor, where the base method below and later
  // calls find it.
  if (od.ObjectName[0] == '\0') {
    char* into = od.ObjectName;
    inquire(kNamelistName, into, XK_Q_NAME_LENGTH);
  }
  return FjoObj::name(name);
}

bool FjoNml::description(FjoStr& description) {
  return inquireText(kNamelistDescription, 64, description);
}
