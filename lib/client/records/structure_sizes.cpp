// Lengths of the queuing structures of a client call, by version, in their application and
// external forms, with the record arrays of object descriptors and put-message options.
#include "structure_sizes.h"

#include "channel_context.h"
#include "xkrc.h"

namespace {

// Finds how many bytes a queuing structure occupies, in the caller's layout or in the wire layout,
// from its version. Each exported pair of functions differs only in the Form it hands to a shared
// helper. The helper first checks that the session permits a version above 1, then resolves the
// record arrays where the structure has them, and at last looks the length up in a table. On
// success the completion code and reason are left as they were, so a caller must test for a
// returned 0 or set them beforehand.
enum class Form { application, external };

// Lengths by version (index 0 is version 1); 0 marks a version that does not exist.
struct Lengths {
  // Both arrays are indexed by version minus 1 and must have their zeros in the same places, or a
  // version would be valid in one form and refused in the other.
  int32_t application[3];
  int32_t external[3];
  // Reported for a version that doesn't exist as well as for one the session doesn't allow.
  int32_t reason;
};
// The third entry is 0, so a version 3 message descriptor fails with XKRC_MD_ERROR.
constexpr Lengths kMd = {{XKMD_LENGTH_1, XKMD_LENGTH_2, 0},
                         {XKMD_WIRE_LENGTH_1, XKMD_WIRE_LENGTH_2, 0}, XKRC_MD_ERROR};
constexpr Lengths kOd = {{XKOD_LENGTH_1, XKOD_LENGTH_2, XKOD_LENGTH_3},
                         {XKOD_WIRE_LENGTH_1, XKOD_WIRE_LENGTH_2, XKOD_WIRE_LENGTH_3},
                         XKRC_OD_ERROR};
constexpr Lengths kGmo = {{XKGMO_LENGTH_1, XKGMO_LENGTH_2, XKGMO_LENGTH_3},
                          {XKGMO_WIRE_LENGTH_1, XKGMO_WIRE_LENGTH_2, XKGMO_WIRE_LENGTH_3},
                          XKRC_GMO_ERROR};
constexpr Lengths kPmo = {{XKPMO_LENGTH_1, XKPMO_LENGTH_2, 0},
                          {XKPMO_WIRE_LENGTH_1, XKPMO_WIRE_LENGTH_2, 0}, XKRC_PMO_ERROR};

// Without a session only version 1 structures are accepted.
bool allowsVersion2(const RSES* session) {
  return session != nullptr && (session->sessionFlags & rriSESSION_VERSION2_STRUCTURES) != 0;
}

// Returns 0, the failure length, so that a helper can set both codes and leave in one statement.
int32_t fail(int32_t* compCode, int32_t* reason, int32_t why) {
  *compCode = XKCC_FAILED;
  *reason = why;
  return 0;
}

int32_t lengthOf(const Lengths& l, Form form, int32_t version, int32_t* compCode,
                 int32_t* reason) {
  const int32_t* byVersion = form == Form::application ? l.application : l.external;
  // The range is tested before the index is formed: version 0 would otherwise read element -1 and
  // version 4 would read past the end.
  if (version < 1 || version > 3 || byVersion[version - 1] == 0)
    return fail(compCode, reason, l.reason);
  return byVersion[version - 1];
}

// The record arrays of a version-2 object descriptor or put-message options: each from its
// offset (from the structure's start) or its pointer, never both.
template <typename Structure, typename Records>
int32_t recordAddresses(const Structure* s, int32_t count, int32_t recordsOffset,
                        Records* recordsPtr, int32_t responsesOffset, XKRR* responsesPtr,
                        Records** records, XKRR** responses) {
  *records = nullptr;
  *responses = nullptr;
  // With no records present, offsets and pointers are not looked at, and both results stay null.
  if (count == 0) return 0;
  if (count < 0) return XKRC_RECS_PRESENT_ERROR;
  auto base = reinterpret_cast<const char*>(s);
  // An offset of 200 in a structure at address 1000 gives an array at 1200. An offset of 0 can't
  // name an array, since the structure itself starts there, so it means that the pointer counts.
  if (recordsOffset != 0) {
    if (recordsPtr != nullptr) return XKRC_PUT_MSG_RECORDS_ERROR;
    *records = reinterpret_cast<Records*>(const_cast<char*>(base + recordsOffset));
  } else {
    *records = recordsPtr;
  }
  if (responsesOffset != 0) {
    if (responsesPtr != nullptr) return XKRC_RESPONSE_RECORDS_ERROR;
    *responses = reinterpret_cast<XKRR*>(const_cast<char*>(base + responsesOffset));
  } else {
    *responses = responsesPtr;
  }
  // One array alone is enough; a positive count with neither is an error.
  if (*records == nullptr && *responses == nullptr) return XKRC_RECS_PRESENT_ERROR;
  return 0;
}

// Versions below 1 pass the session test and are refused by lengthOf with the same reason.
int32_t sizeofMd(const RSES* session, const XKMD* md, Form form, int32_t* compCode,
                 int32_t* reason) {
  if (md->version >= 2 && !allowsVersion2(session)) return fail(compCode, reason, kMd.reason);
  return lengthOf(kMd, form, md->version, compCode, reason);
}

int32_t sizeofGmo(const RSES* session, const XKGMO* gmo, Form form, int32_t* compCode,
                  int32_t* reason) {
  if (gmo->version >= 2 && !allowsVersion2(session)) return fail(compCode, reason, kGmo.reason);
  return lengthOf(kGmo, form, gmo->version, compCode, reason);
}

// Returns the descriptor's own length without its record arrays, whose addresses go to *objects
// and *responses. Those two are written only after the session and record checks have passed; for
// version 1 they become null.
int32_t sizeofOd(const RSES* session, const XKOD* od, Form form, XKOR** objects,
                 XKRR** responses, int32_t* compCode, int32_t* reason) {
  XKOR* o = nullptr;
  XKRR* r = nullptr;
  // The record fields are read only from version 2 on, as a version 1 caller's storage need not
  // reach that far. Version 4 also gets in here, so a faulty record array is reported before the
  // bad version.
  if (od->Version >= 2) {
    if (!allowsVersion2(session)) return fail(compCode, reason, kOd.reason);
    // A nonzero result is itself the reason to report, which may be a record error instead of the
    // descriptor's XKRC_OD_ERROR.
    if (int32_t why = recordAddresses(od, od->RecsPresent, od->ObjectRecOffset, od->ObjectRecPtr,
                                      od->ResponseRecOffset, od->ResponseRecPtr, &o, &r))
      return fail(compCode, reason, why);
  }
  *objects = o;
  *responses = r;
  return lengthOf(kOd, form, od->Version, compCode, reason);
}

// Follows the same steps as sizeofOd, but the put-message records are handed back as void*,
// because their layout depends on which fields the caller selected.
int32_t sizeofPmo(const RSES* session, const XKPMO* pmo, Form form, void** records,
                  XKRR** responses, int32_t* compCode, int32_t* reason) {
  void* p = nullptr;
  XKRR* r = nullptr;
  if (pmo->version >= 2) {
    if (!allowsVersion2(session)) return fail(compCode, reason, kPmo.reason);
    if (int32_t why = recordAddresses(pmo, pmo->recsPresent, pmo->putMsgRecOffset,
                                      pmo->putMsgRecPtr, pmo->responseRecOffset,
                                      pmo->responseRecPtr, &p, &r))
      return fail(compCode, reason, why);
  }
  *records = p;
  *responses = r;
  return lengthOf(kPmo, form, pmo->version, compCode, reason);
}

}  // namespace

// Use this form for the caller's own memory; the wire form can differ in length where a structure
// contains pointers.
int32_t rriSizeofXKMD(const RSES* s, const XKMD* md, int32_t* cc, int32_t* rc) {
  return sizeofMd(s, md, Form::application, cc, rc);
}
int32_t rriWireSizeofXKMD(const RSES* s, const XKMD* md, int32_t* cc, int32_t* rc) {
  return sizeofMd(s, md, Form::external, cc, rc);
}
int32_t rriSizeofXKGMO(const RSES* s, const XKGMO* gmo, int32_t* cc, int32_t* rc) {
  return sizeofGmo(s, gmo, Form::application, cc, rc);
}
int32_t rriWireSizeofXKGMO(const RSES* s, const XKGMO* gmo, int32_t* cc, int32_t* rc) {
  return sizeofGmo(s, gmo, Form::external, cc, rc);
}
int32_t rriSizeofXKOD(const RSES* s, const XKOD* od, XKOR** o, XKRR** r, int32_t* cc,
                      int32_t* rc) {
  return sizeofOd(s, od, Form::application, o, r, cc, rc);
}
int32_t rriWireSizeofXKOD(const RSES* s, const XKOD* od, XKOR** o, XKRR** r, int32_t* cc,
                          int32_t* rc) {
  return sizeofOd(s, od, Form::external, o, r, cc, rc);
}
int32_t rriSizeofXKPMO(const RSES* s, const XKPMO* pmo, void** p, XKRR** r, int32_t* cc,
                       int32_t* rc) {
  return sizeofPmo(s, pmo, Form::application, p, r, cc, rc);
}
int32_t rriWireSizeofXKPMO(const RSES* s, const XKPMO* pmo, void** p, XKRR** r, int32_t* cc,
                           int32_t* rc) {
  return sizeofPmo(s, pmo, Form::external, p, r, cc, rc);
}
