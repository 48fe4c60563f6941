// Conversion table files: loading once per code-page pair, checking each layout before use.
#include "conversion_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "conversion_state.h"
#include "return_codes.h"
#include "xk_config.h"

namespace xk {
namespace {

// Finds, loads and checks the conversion table for a pair of code pages and does the multi-level
// look-ups in it. getTable searches the loaded list under a shared hold, loads the file under the
// exclusive lock if it is absent, then has tableFits check the bytes for the wanted kind. Callers
// keep the handle and turn it into a view with tableOf. The look-ups do no range checks of their
// own, so they rely on that check having passed for the same kind.
constexpr uint32_t kUcs2Page = 13488, kUcs2Alternative = 17584;

// The bytes do not change once the table is in the list. fits and misfits hold one bit per
// TableKind and are atomic because they are updated outside the conversion lock.
struct LoadedTable {
  char eye[4] = {'I', 'C', 'N', 'V'};
  uint32_t source = 0;
  uint32_t target = 0;
  std::vector<uint8_t> bytes;
  std::atomic<uint32_t> fits{0};    // kinds this table has been checked for
  std::atomic<uint32_t> misfits{0}; // kinds it was found not to suit
};

// Never shrunk: a handle is a position from 1 and stays valid for the process's life.
std::vector<std::unique_ptr<LoadedTable>> loaded;

uint32_t bit(TableKind k) { return 1u << uint32_t(k); }

// Reads four bytes that each hold one hexadecimal digit as a value, not a character: 0, 1, 2, 3
// gives 0x0123 = 291. A byte above 15 is refused.
bool hex_digits(const uint8_t* p, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p[i] > 15) return false;
    value = value << 4 | p[i];
  }
  return true;
}

bool four_to_two_fits(const uint8_t* t, size_t size) {
  if (size < 256) return false;
  std::set<size_t> level2_done;
  for (int b1 = 0; b1 < 256; ++b1) {
    // Follows the same address steps as lookFourToTwo, so the two must change together. With t[b1]
    // = 0, digits 0, 0, 0, 2 at byte 512 and an offset of 1, the second page starts at (2 + 1) *
    // 512 = 1536.
    size_t page1 = size_t(t[b1]) * 512;
    uint32_t base1;
    if (page1 + 516 + 256 > size || !hex_digits(t + page1 + 512, base1)) return false;
    for (int b2 = 0; b2 < 256; ++b2) {
      size_t page2 = (size_t(base1) + t[page1 + 516 + b2]) * 512;
      // Many lead bytes share second-level pages. A page seen before has already passed, since a
      // failure returns at once.
      if (!level2_done.insert(page2).second) continue;
      uint32_t base2;
      if (page2 + 4 + 256 > size || !hex_digits(t + page2, base2)) return false;
      for (int b3 = 0; b3 < 256; ++b3) {
        size_t page3 = (size_t(base2) + t[page2 + 4 + b3]) * 512;
        if (page3 + 512 > size) return false;
      }
    }
  }
  return true;
}

// The furthest byte a two-level table can be asked for, over every lead byte.
bool paged_fits(const uint8_t* t, size_t size, size_t stride, size_t offset, size_t span) {
  // The lead bytes themselves must be there before they are read.
  if (size < 256) return false;
  for (int b1 = 0; b1 < 256; ++b1)
    if (size_t(t[b1]) * stride + offset + span > size) return false;
  return true;
}

// For example, 819 and 13488 give "033334B0.tbl".
std::string file_name(uint32_t source, uint32_t target) {
  char name[64];
  snprintf(name, sizeof name, "%s/iconv/%04X%04X.tbl", XK_LIB_DIR, unsigned(source & 0xFFFF),
           unsigned(target & 0xFFFF));
  return name;
}

// Reads a table file whole: 0, xecX_E_CONV_NOT_SUP (missing or short) or xecS_E_NONE.
xecReturnCode read_table(const std::string& path, std::vector<uint8_t>& bytes, bool& missing) {
  missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist lets load try the alternative name; one that cannot be
    // opened for another reason does not.
    missing = errno == ENOENT;
    return xecX_E_CONV_NOT_SUP;
  }
  struct stat st;
  xecReturnCode rc = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    rc = xecX_E_CONV_NOT_SUP;
  } else {
    try {
      bytes.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      rc = xecS_E_NONE;
    }
    size_t got = 0;
    while (rc == 0 && got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) rc = xecX_E_CONV_NOT_SUP;  // shorter than its size said
      else got += size_t(n);
    }
  }
  close(fd);
  return rc;
}

// The caller must hold the conversion lock, shared or exclusive. handle is left alone when nothing
// is found.
LoadedTable* find(uint32_t source, uint32_t target, uint32_t& handle) {
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (loaded[i]->source == source && loaded[i]->target == target) {
      handle = uint32_t(i + 1);
      return loaded[i].get();
    }
  }
  return nullptr;
}

xecReturnCode load(uint32_t source, uint32_t target, int32_t sourceEncoding, uint32_t& handle) {
  auto table = std::make_unique<LoadedTable>();
  table->source = source;
  table->target = target;
  bool missing;
  xecReturnCode rc = read_table(file_name(source, target), table->bytes, missing);
  // The second file is kept under the pages first asked for, so the next search for 13488 finds it
  // without reading again.
  if (rc != 0 && missing && (source == kUcs2Page || target == kUcs2Page)) {
    uint32_t s = source == kUcs2Page ? kUcs2Alternative : source;
    uint32_t t = source == kUcs2Page ? target : kUcs2Alternative;
    rc = read_table(file_name(s, t), table->bytes, missing);
  }
  if (rc != 0) return rc;
  // Spread tables are whole 512-byte pages, so an EUC-source file of any other length is taken to
  // be in the compact form.
  if (sourceEncoding == 6 && table->bytes.size() % 512 != 0) {
    uint8_t* spread;
    size_t spread_size;
    if (!spreadEucTable(table->bytes.data(), table->bytes.size(), &spread, &spread_size))
      return xecX_E_CONV_NOT_SUP;
    table->bytes.assign(spread, spread + spread_size);
    free(spread);
  }
  loaded.push_back(std::move(table));
  handle = uint32_t(loaded.size());
  return 0;
}

// Two threads may both run the check at once; the bytes are fixed, so they set the same bit.
bool fits_checked(LoadedTable& t, TableKind kind) {
  if (t.fits & bit(kind)) return true;
  if (t.misfits & bit(kind)) return false;
  bool ok = tableFits(t.bytes.data(), t.bytes.size(), kind);
  (ok ? t.fits : t.misfits) |= bit(kind);
  return ok;
}

}  // namespace

bool tableFits(const uint8_t* t, size_t size, TableKind kind) {
  switch (kind) {
    case TableKind::single: return size >= 256;
    case TableKind::oneToTwo: return size >= 512;
    case TableKind::twoToOne: return paged_fits(t, size, 256, 0, 256);
    case TableKind::twoToTwo: return paged_fits(t, size, 512, 0, 512);
    // With a highest page number of 2 this needs 2 * 1024 + 256 + 1024 = 3328 bytes, and the
    // Unicode layout 4096.
    case TableKind::twoToFourNative: return paged_fits(t, size, 1024, 256, 1024);
    case TableKind::twoToFourUnicode: return paged_fits(t, size, 1024, 1024, 1024);
    case TableKind::fourToTwo: return four_to_two_fits(t, size);
  }
  return false;
}

// Moves each 260-byte block to its own 512-byte page so that look-ups can multiply by 512. The
// highest second-level page number is also the number of blocks, n. With n = 2 and 1024 bytes of
// final pages, 1800 bytes become 1800 + 256 + 504 = 2560. The caller frees *out.
bool spreadEucTable(const uint8_t* t, size_t size, uint8_t** out, size_t* outSize) {
  constexpr size_t kBlock = 260;
  if (size < 256) return false;
  size_t n = 0;
  for (int b1 = 0; b1 < 256; ++b1) {
    size_t at = 256 + size_t(t[b1]) * kBlock;
    uint32_t header;
    if (at + kBlock > size || !hex_digits(t + at, header)) return false;
    for (size_t i = 0; i < 256; ++i) n = std::max(n, size_t(header) + t[at + 4 + i]);
  }
  // Keeps the block copies inside the input and the remaining length below from going under zero.
  if (256 + n * kBlock > size) return false;
  size_t loaded_size = size + 256 + 252 * n;
  auto* spread = static_cast<uint8_t*>(calloc(loaded_size, 1));
  if (!spread) return false;
  std::memcpy(spread, t, 256);
  for (size_t i = 0; i < n; ++i) std::memcpy(spread + 512 + i * 512, t + 256 + i * kBlock, kBlock);
  std::memcpy(spread + 512 + n * 512, t + 256 + n * kBlock, size - (256 + n * kBlock));
  *out = spread;
  *outSize = loaded_size;
  return true;
}

// For c = 0x4142 with page number 1, the entry is at 1024 + 256 + 264 = 1544, or at 2312 for a
// Unicode source.
uint32_t lookTwoToFour(const TableView& t, uint16_t c, bool unicodeSource) {
  const uint8_t* p =
      t.data + size_t(t.data[c >> 8]) * 1024 + (unicodeSource ? 1024 : 256) + size_t(c & 0xFF) * 4;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// c holds the four bytes of the character, first byte highest; the last one picks a two-byte entry
// in the final page.
uint16_t lookFourToTwo(const TableView& t, uint32_t c) {
  const uint8_t* d = t.data;
  auto digits = [](const uint8_t* p) { return size_t(p[0]) << 12 | size_t(p[1]) << 8 | size_t(p[2]) << 4 | p[3]; };
  size_t page1 = size_t(d[c >> 24]) * 512;
  size_t page2 = (digits(d + page1 + 512) + d[page1 + 516 + ((c >> 16) & 0xFF)]) * 512;
  size_t page3 = (digits(d + page2) + d[page2 + 4 + ((c >> 8) & 0xFF)]) * 512;
  return be16(d + page3 + size_t(c & 0xFF) * 2);
}

xecReturnCode getTable(xxxConversionState& state, uint32_t sourcePage, uint32_t targetPage,
                       int32_t sourceEncoding, TableKind kind, uint32_t& handle) {
  LoadedTable* t;
  {
    SharedHold hold(state.lock);
    t = find(sourcePage, targetPage, handle);
  }
  if (!t) {
    // The shared hold has ended by now; lock() waits for all readers to leave, so a thread still
    // holding it would wait for itself. Callers must not hold the lock either.
    state.lock.lock();
    // Another thread may have loaded it while this one waited.
    t = find(sourcePage, targetPage, handle);
    xecReturnCode rc = t ? 0 : load(sourcePage, targetPage, sourceEncoding, handle);
    if (rc == 0 && !t) t = loaded[handle - 1].get();
    state.lock.unlock();
    if (rc != 0) return rc;
  }
  // t stays valid after the unlock because the list owns each table through a pointer and drops
  // none.
  return fits_checked(*t, kind) ? 0 : xecX_E_CONV_NOT_SUP;
}

TableView tableOf(uint32_t handle) {
  // A load can move the list's storage, hence the shared hold. Handle 0 or one past the end gives
  // a view with null data.
  if (handle == 0 || handle > loaded.size()) return {};
  const LoadedTable& t = *loaded[handle - 1];
  return {t.bytes.data(), t.bytes.size()};
}

}  // namespace xk
