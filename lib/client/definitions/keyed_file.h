/* Internal header of the channel code: the keyed record file.
 *
 * A flat file of variable-length records kept in key order by a doubly linked chain of slots:
 * the channel definition file, the client channel table and the agents' sync index. Other
 * programs open the same files, so the layout is fixed:
 *
 *   0   "VDXR"
 *   4   slots, each a 20-byte header (slot length, data length, reserved 0, previous, next;
 *       machine-order u32 words) and its data; a slot length of 0 is the end mark.
 *
 * Every change runs under an exclusive advisory lock of the file (open-file-description
 * lock), waited for a bounded time, so processes without a channel status table (clients,
 * tools) can share a file safely. A change marks itself in progress in the change word (the
 * reserved word of the slot at offset 4) before its first write and counts itself finished
 * there after its last; a handle keeps an index of the keys while that word stays the same,
 * and reads take no lock unless the word shows a change. Only what an interrupted change of
 * that kind can leave is put right, by the next change; any other fault gives 1015. */
#ifndef XK_CLIENT_KEYED_FILE_H
#define XK_CLIENT_KEYED_FILE_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Results; a failing system call returns its errno unchanged instead. */
enum {
  rflOK = 0,
  rflNOT_FOUND = 1000,      /* no such record */
  rflEND_OF_FILE = 1001,    /* the file ended where a magic, header, key or data was due */
  rflDUPLICATE = 1002,      /* rflWrite: the key exists */
  rflNO_SPACE = 1003,       /* internal: no free slot fits, append at the end mark */
  rflSHORT_LENGTH = 1004,   /* the length given is shorter than the key */
  rflABOVE = 1005,          /* internal: search stopped at the smallest greater key */
  rflBELOW = 1006,          /* internal: search stopped at the greatest smaller key */
  rflTRUNCATED = 1007,      /* buffer shorter than the record: first part read, full length out */
  rflREAD_ONLY = 1008,      /* not open for update */
  rflNO_CURRENT = 1009,     /* no current record */
  rflKEY_CHANGED = 1010,    /* the buffer's key is not the current key */
  rflNULL_HANDLE = 1011,
  rflBAD_MAGIC = 1012,      /* the file does not begin with "VDXR" */
  rflNO_FILE = 1013,        /* missing file and a mode that does not create it */
  rflKEY_TOO_LONG = 1014,   /* key length above rflMAX_KEY_LENGTH */
  rflDAMAGED = 1015,        /* a slot length, data length, key order or link does not fit */
  rflLOCK_TIMEOUT = 1016    /* another process held the file in mid-change too long */
};

enum { rflMODE_UPDATE = 1 };
enum { rflREAD_EQUAL = 1, rflREAD_NEXT = 2 };

#define rflMAX_KEY_LENGTH 350u
#define rflSLOT_HEADER_LENGTH 20u
#define rflMAGIC "VDXR"

typedef struct rflHandle rflHandle;

/* *handle is null first and the new handle on success. Mode 1 opens for update and creates a
 * missing file (mode 0660, group gzr when it exists) as "VDXR" and one 0 word. */
uint32_t rflOpen(const char* path, uint32_t keyLength, uint32_t mode, rflHandle** handle);
uint32_t rflClose(rflHandle* handle);
uint32_t rflWrite(rflHandle* handle, const void* buffer, uint32_t length);
/* Rewrites the current record (established by rflReadK); clears it. */
uint32_t rflUpdate(rflHandle* handle, const void* buffer, uint32_t length);
/* Deletes the current record; the buffer only has to hold its key. */
uint32_t rflDelete(rflHandle* handle, const void* keyBuffer, uint32_t length);
/* Option 1: the equal key; 2: the smallest key strictly greater; other: the equal key, else
 * the smallest greater one. *length: buffer size in, data length
 * out. 0 and 1007 make the record current. */
uint32_t rflReadK(rflHandle* handle, const void* key, void* buffer, uint32_t* length,
                  uint32_t option);
/* Sequential reader: the next in-use slot in file order after the last one read through this
 * handle (the first after open); 1000 at the end mark. */
uint32_t rflReadn(rflHandle* handle, void* buffer, uint32_t* length);
uint32_t rflDebug(rflHandle* handle, uint32_t value);

/* The key of the current record (key-length bytes); blanks after a delete. */
const uint8_t* rflCurrentKey(const rflHandle* handle);

XCS_END_C

#ifdef __cplusplus
namespace xk::keyed {
/* Test hook: how long an operation waits for the file lock (milliseconds). */
void setLockWait(uint32_t milliseconds);
}  // namespace xk::keyed
#endif

#endif
