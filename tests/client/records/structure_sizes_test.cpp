// Lengths of the queuing structures, by version and session, in both forms.
#include <gtest/gtest.h>

#include "channel_context.h"
#include "structure_sizes.h"
#include "xkrc.h"

namespace {

// Checks the length functions for the queuing structures against tables of version, session
// permission and expected result. Each row builds a zeroed structure, sets its version and asks
// for both the application length and the wire length. A refused version must give length 0 plus
// the structure's own reason code. The last test keeps the version at 2 and varies how the record
// arrays of an object descriptor are supplied.
struct SizeCase {
  int32_t version;
  bool allowed;
  int32_t application, external, reason;
};

// Zeroes the whole session and sets at most the one flag that admits structures above version 1,
// so the permission column of the tables is the sole difference between sessions.
RSES session(bool allowed) {
  RSES s = {};
  s.sessionFlags = allowed ? rriSESSION_VERSION2_STRUCTURES : 0;
  return s;
}

TEST(StructureSizes, MessageDescriptorAndGetOptionsByVersion) {
  // Version 1 needs no permission. Version 2 yields 364 with the session flag and an error without
  // it, and versions outside 1 to 2 fail even when the flag is set.
  const SizeCase md[] = {{1, false, 324, 324, 0}, {2, false, 0, 0, XKRC_MD_ERROR},
                         {2, true, 364, 364, 0},  {3, true, 0, 0, XKRC_MD_ERROR},
                         {0, true, 0, 0, XKRC_MD_ERROR}, {-1, true, 0, 0, XKRC_MD_ERROR}};
  for (const SizeCase& c : md) {
    RSES s = session(c.allowed);
    XKMD d = {};
    d.version = c.version;
    int32_t cc = 0, rc = 0;
    EXPECT_EQ(rriSizeofXKMD(&s, &d, &cc, &rc), c.application) << c.version;
    EXPECT_EQ(rc, c.reason);
    // Both outputs are cleared so that the wire call has to set the failure code itself instead of
    // inheriting it from the call before.
    cc = rc = 0;
    EXPECT_EQ(rriWireSizeofXKMD(&s, &d, &cc, &rc), c.external) << c.version;
    EXPECT_EQ(cc, c.reason ? XKCC_FAILED : 0);
  }
  const SizeCase gmo[] = {{1, false, 72, 72, 0},  {2, false, 0, 0, XKRC_GMO_ERROR},
                          {2, true, 80, 80, 0},   {3, true, 100, 100, 0},
                          {4, true, 0, 0, XKRC_GMO_ERROR}, {0, false, 0, 0, XKRC_GMO_ERROR}};
  for (const SizeCase& c : gmo) {
    RSES s = session(c.allowed);
    XKGMO g = {};
    g.version = c.version;
    int32_t cc = 0, rc = 0;
    EXPECT_EQ(rriSizeofXKGMO(&s, &g, &cc, &rc), c.application) << c.version;
    EXPECT_EQ(rc, c.reason);
    EXPECT_EQ(rriWireSizeofXKGMO(&s, &g, &cc, &rc), c.external) << c.version;
  }
}

TEST(StructureSizes, ObjectDescriptorAndPutOptionsByVersionInBothForms) {
  // The two forms differ from version 2 on, where pointers come in: the wire lengths 200 and 240
  // are spelled out, the application lengths come from the constants.
  const SizeCase od[] = {{1, false, XKOD_LENGTH_1, 168, 0}, {2, false, 0, 0, XKRC_OD_ERROR},
                         {2, true, XKOD_LENGTH_2, 200, 0},  {3, true, XKOD_LENGTH_3, 240, 0},
                         {4, true, 0, 0, XKRC_OD_ERROR},    {0, true, 0, 0, XKRC_OD_ERROR}};
  for (const SizeCase& c : od) {
    RSES s = session(c.allowed);
    // A zeroed descriptor has a record count of 0, so versions 2 and 3 pass here without any
    // record arrays.
    XKOD d = {};
    d.Version = c.version;
    XKOR* o = nullptr;
    XKRR* r = nullptr;
    int32_t cc = 0, rc = 0;
    EXPECT_EQ(rriSizeofXKOD(&s, &d, &o, &r, &cc, &rc), c.application) << c.version;
    EXPECT_EQ(rc, c.reason);
    EXPECT_EQ(rriWireSizeofXKOD(&s, &d, &o, &r, &cc, &rc), c.external) << c.version;
  }
  const SizeCase pmo[] = {{1, false, XKPMO_LENGTH_1, 128, 0}, {2, false, 0, 0, XKRC_PMO_ERROR},
                          {2, true, XKPMO_LENGTH_2, 152, 0},  {3, true, 0, 0, XKRC_PMO_ERROR},
                          {0, true, 0, 0, XKRC_PMO_ERROR}};
  for (const SizeCase& c : pmo) {
    RSES s = session(c.allowed);
    XKPMO p = {};
    p.version = c.version;
    void* records = nullptr;
    XKRR* r = nullptr;
    int32_t cc = 0, rc = 0;
    EXPECT_EQ(rriSizeofXKPMO(&s, &p, &records, &r, &cc, &rc), c.application) << c.version;
    EXPECT_EQ(rc, c.reason);
    EXPECT_EQ(rriWireSizeofXKPMO(&s, &p, &records, &r, &cc, &rc), c.external) << c.version;
  }
}

TEST(StructureSizes, RecordArraysOfAVersion2ObjectDescriptor) {
  RSES s = session(true);
  XKOR objects[2];
  XKRR responses[2];
  struct Case {
    int32_t count, objectOffset;
    XKOR* objectPtr;
    int32_t responseOffset;
    XKRR* responsePtr;
    int32_t reason;
  };
  // With a positive count the object records need exactly one of offset and pointer, while
  // response records may have neither but not both. Giving both is reported ahead of giving none:
  // the fourth row has no object records, yet its doubled response records decide the reason. A
  // count of 0 makes the lengths valid whatever the offsets and pointers hold.
  const Case cases[] = {{1, 0, objects, 0, responses, 0},
                        {1, 400, nullptr, 0, nullptr, 0},
                        {1, 400, objects, 0, nullptr, XKRC_PUT_MSG_RECORDS_ERROR},
                        {1, 0, nullptr, 400, responses, XKRC_RESPONSE_RECORDS_ERROR},
                        {1, 0, nullptr, 0, nullptr, XKRC_RECS_PRESENT_ERROR},
                        {-1, 0, objects, 0, nullptr, XKRC_RECS_PRESENT_ERROR},
                        {0, 400, objects, 0, nullptr, 0}};
  for (const Case& c : cases) {
    XKOD d = {};
    d.Version = 2;
    d.RecsPresent = c.count;
    d.ObjectRecOffset = c.objectOffset;
    d.ObjectRecPtr = c.objectPtr;
    d.ResponseRecOffset = c.responseOffset;
    d.ResponseRecPtr = c.responsePtr;
    XKOR* o = nullptr;
    XKRR* r = nullptr;
    int32_t cc = 0, rc = 0;
    int32_t length = rriSizeofXKOD(&s, &d, &o, &r, &cc, &rc);
    EXPECT_EQ(rc, c.reason) << c.count << " " << c.objectOffset;
    if (c.reason != 0) {
      EXPECT_EQ(length, 0);
      continue;
    }
    // The length covers the descriptor alone; the record arrays are not added to it.
    EXPECT_EQ(length, XKOD_LENGTH_2);
    if (c.count == 0) {
      EXPECT_EQ(o, nullptr);
    } else if (c.objectOffset != 0) {
      // An offset counts from the start of the descriptor, so 400 resolves to the descriptor's
      // address plus 400 bytes. The address is only compared here, not read.
      EXPECT_EQ(reinterpret_cast<char*>(o), reinterpret_cast<char*>(&d) + c.objectOffset);
    } else {
      EXPECT_EQ(o, c.objectPtr);
      EXPECT_EQ(r, c.responsePtr);
    }
  }
}

}  // namespace
