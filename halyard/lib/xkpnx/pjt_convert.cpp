// Code-set conversion: start and end, xcsConvertString and xcsQueryCCSIDType.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pjt_ccsid_table.h"
#include "pjt_codes.h"
#include "pjt_control.h"
#include "pjt_conversion.h"
#include "pjt_locale.h"
#include "pjt_table_cache.h"
#include "pjt_trace.h"
#include "pjt_translate.h"

namespace pjt {
namespace {

// Checked before each append, so a larger file is cut at about this size and still counts as read.
constexpr size_t kMaxTableFile = 1 << 20;

bool readFile(const std::string& path, std::string& text) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < kMaxTableFile) text.append(buffer, n);
  fclose(f);
  return true;
}

// The CCSID parts that a conversion uses; a mixed CCSID meeting a single-byte one drops its
// double-byte part.
struct Side {
  uint32_t singlePart, doublePart;
  const char* singleHex;
  const char* doubleHex;
};
// With dropDouble the double-byte part becomes 0 and "0000", the values of a CCSID that has none,
// so both sides of the conversion look purely single-byte.
Side sideOf(const CcsidNode& n, bool dropDouble) {
  if (dropDouble) return {n.singlePart, 0, n.singleHex, "0000"};
  return {n.singlePart, n.doublePart, n.singleHex, n.doubleHex};
}

bool isPc(int32_t encoding) { return encoding == kPc || encoding == kPcIso; }

// 0 when the encodings give no conversion type.
int32_t conversionType(int32_t from, int32_t to) {
  if (from == kHost && isPc(to)) return kHostToPc;
  if (isPc(from) && to == kHost) return kPcToHost;
  if (isPc(from) && isPc(to)) return kPcToPc;
  if (from == kHost && to == kHost) return kHostToHost;
  return 0;
}

void reportOpenFailure(int error) {
  pjtInserts ins{kTableUnusable, error, {{850, "Unexpected Error from xxxOpenConv"}, {850, " "}, {850, " "}}};
  pjt_xcsPVDR("xcsConvertString", 1, ins);
}

// Treats both buffers as half-open ranges: 10 bytes at 100 and 10 bytes at 110 do not overlap, at
// 109 they do. An empty range overlaps nothing.
bool overlaps(const void* a, size_t an, const void* b, size_t bn) {
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return an && bn && x < y + bn && y < x + an;
}

// On entry *outputLength is the room in output, on return the bytes written. The cases run from
// cheap to costly: empty input, equal code pages, output too small, and only then the loading of
// tables.
pjtRC convert(const CcsidNode* from, const CcsidNode* to, const char* input, int32_t inputLength, char* output,
              int32_t* outputLength) {
  const size_t length = size_t(inputLength), room = size_t(*outputLength);
  Side src{0, 0, "", ""}, dst{0, 0, "", ""};
  if (from != to) {
    src = sideOf(*from, to->cls == kSingleByte && from->cls == kMixed);
    dst = sideOf(*to, to->cls == kMixed && from->cls == kSingleByte);
  }
  if (length == 0) {
    *outputLength = 0;
    return kOk;
  }
  // Equal code pages need no translation even when the CCSIDs or encodings differ. This must come
  // before the length check below, because a plain copy may be cut to the room while a translation
  // is refused outright.
  if (from == to || (src.singlePart == dst.singlePart && src.doublePart == dst.doublePart)) {
    size_t n = length < room ? length : room;
    // memmove, since the caller's buffers may overlap.
    if (output != input) memmove(output, input, n);
    *outputLength = int32_t(n);
    return length > room ? kOutputTooSmall : kOk;
  }
  // The output must be at least as long as the input, whatever length the translated data would
  // have.
  if (length > room) {
    *outputLength = 0;
    return kOutputTooSmall;
  }
  const int32_t type = conversionType(from->encoding, to->encoding);
  if (type == 0) {
    *outputLength = 0;
    return kTableUnusable;
  }
  const int32_t id = xxxOpenConv(tableDirectory().c_str(), src.singleHex, dst.singleHex, src.doubleHex, dst.doubleHex);
  if (id < 0) {
    // Saved at once, because later calls may change errno.
    const int error = errno;
    *outputLength = 0;
    if (error == ENOMEM) return kNoTableStorage;
    // Running out of storage and EINVAL are told by the return code alone; other errors are also
    // reported with their errno.
    if (error != EINVAL) reportOpenFailure(error);
    return kTableUnusable;
  }
  const Translation t{ConversionType(type), id % 1000 != kNoTable, tablesOf(id), from->doubleByteScheme};
  auto* out = reinterpret_cast<uint8_t*>(output);
  // Mixed data changes length on the way, so a shared buffer goes through a copy of the input;
  // single bytes translate in place.
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
  // Buffers that overlap at different addresses need the copy even for single bytes, or output
  // would overwrite input not yet read.
  if (overlaps(input, length, output, room) && (input != output || t.mixed)) {
    copy.reset(new (std::nothrow) uint8_t[length]);
    if (!copy) return kNoTableStorage;
    memcpy(copy.get(), input, length);
    in = copy.get();
  }
  size_t written = 0;
  pjtRC rc = xxxCodeConv(t, in, length, out, room, &written);
  *outputLength = int32_t(written);
  return rc;
}

}  // namespace

std::string tableDirectory() {
  const char* dir = getenv("WZN_XLAT_PATH");
  return dir ? withSlash(dir) : std::string("./");
}

}  // namespace pjt

using namespace pjt;

// Needs the control block to be published already, as InitCommonServices does before calling it.
pjtRC xxxInitialize() {
  ControlBlock* cb = control();
  if (!cb) return kNotStarted;
  cb->systemCcsid = ObtainSystemCP();
  const char* dir = getenv("WZN_XLAT_PATH");
  const std::string prefix = dir ? withSlash(dir) : std::string();
  auto* table = new (std::nothrow) CcsidTable;
  if (!table) return kNoStorage;
  // Stored before the file is read, so after a failed read the table exists but is empty:
  // xcsConvertString then still copies between equal CCSIDs and answers kUnknownSource for others.
  cb->ccsidTable = table;
  std::string text;
  if (!readFile(prefix + "WZNCCSID.TBL", text)) {
    pjttr_text("Failed to open WZNCCSID.TBL");
    if (!readFile(prefix + "ccsid.tbl", text)) {
      pjttr_text("Failed to open ccsid.tbl");
      pjttr_text("Failed to open WZNCCSID.TBL or wznccsid.tbl ....");
      pjttr_text(prefix.c_str());
      return kNoCcsidTable;
    }
  }
  table->parse(text.data(), text.size());
  return kOk;
}

// The pointer is cleared so that later conversions and queries answer kNotStarted. Loaded
// conversion tables are released even without a control block.
pjtRC xxxTerminate() {
  ControlBlock* cb = control();
  if (cb) {
    delete cb->ccsidTable;
    cb->ccsidTable = nullptr;
  }
  releaseTables();
  return kOk;
}

extern "C" pjtRC xcsConvertString(int32_t fromCCSID, int32_t toCCSID, const char* input, int32_t inputLength,
                                  char* output, int32_t* outputLength) {
  pjttr_entry("xcsConvertString");
  auto done = [](pjtRC rc) {
    pjttr_exit("xcsConvertString", rc);
    return rc;
  };
  ControlBlock* cb = control();
  if (!cb || !cb->ccsidTable) return done(kNotStarted);
  // A null buffer is accepted only with a length of 0; outputLength itself is required.
  if (!outputLength || inputLength < 0 || *outputLength < 0 || (inputLength > 0 && !input) ||
      (*outputLength > 0 && !output))
    return done(kBadBufferLength);
  const CcsidNode* from = nullptr;
  const CcsidNode* to = nullptr;
  static const CcsidNode kSame;
  // Equal CCSIDs need not be in the table. Both sides point to one default node, and convert
  // recognises the case by the equal pointers and never looks at its encoding.
  if (fromCCSID == toCCSID) {
    from = to = &kSame;
  } else {
    from = cb->ccsidTable->find(fromCCSID);
    if (!from) return done(kUnknownSource);
    to = cb->ccsidTable->find(toCCSID);
    if (!to) return done(kUnknownTarget);
  }
  return done(convert(from, to, input, inputLength, output, outputLength));
}

// type[0] receives the encoding and type[1] the class; both stay untouched on failure.
extern "C" pjtRC xcsQueryCCSIDType(int32_t ccsid, uint32_t type[2]) {
  ControlBlock* cb = control();
  if (!cb || !cb->ccsidTable) return kNotStarted;
  const CcsidNode* n = cb->ccsidTable->find(ccsid);
  if (!n) return kUnknownCcsid;
  type[0] = uint32_t(n->encoding);
  type[1] = uint32_t(n->cls);
  return kOk;
}
