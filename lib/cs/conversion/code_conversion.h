/* Internal header for every subsystem: coded character sets and code-page conversion.
 *
 * The CCSIDs a process knows, and how each is built, come from "ccsid.tbl", read once when the
 * services start; the process's own CCSID comes from its locale. Conversions between host
 * (EBCDIC), PC and ISO code pages go through translation tables; conversions that involve
 * UCS-2, UTF-8 or EUC go through a normalised character and one table; UCS-2 and UTF-8 need no
 * table between them. Table files are read on first use and kept for the life of the process. */
#ifndef XK_CS_CODE_CONVERSION_H
#define XK_CS_CODE_CONVERSION_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Encodings of a CCSID. */
enum {
  xxxENC_HOST = 1, /* EBCDIC; a mixed string switches with SO (0x0E) and SI (0x0F) */
  xxxENC_PC = 2,
  xxxENC_ISO = 3,
  xxxENC_UCS2 = 4, /* 16-bit units, least significant byte first */
  xxxENC_UTF8 = 5,
  xxxENC_EUC = 6
};
/* Classes of a CCSID. */
enum { xxxCLASS_SBCS = 1, xxxCLASS_DBCS = 2, xxxCLASS_MIXED = 3 };

/* Options of xcsConvertString. */
enum {
  xcsCONVERT_USE_DEFAULTS = 0x1, /* no table: go through the default ASCII and EBCDIC CCSIDs */
  xcsCONVERT_PAD = 0x2           /* pad the output to its full size with the target's blank */
};

/* Started and ended by the services' start and end; xxxTerminate always returns 0. */
xecReturnCode xxxInitialize(void);
xecReturnCode xxxTerminate(void);

/* The code-set name of the process's locale, into a buffer of at least 16 bytes. */
void xxxGetCodeset(char* codeset);

/* type[0] the encoding, type[1] the class; xecX_E_INVALID_CCSID for an unknown CCSID. */
xecReturnCode xcsQueryCCSIDType(uint32_t ccsid, uint32_t type[2]);
/* The process's CCSID when it is single-byte or mixed. */
xecReturnCode xcsGetQMCCSID(uint32_t* ccsid);
/* 0 when data in a may be used as b without conversion, else xecX_W_INCOMPATIBLE_CCSIDS or
 * the code of an unknown CCSID. */
xecReturnCode xcsCCSIDCompatible(uint32_t a, uint32_t b);

/* Converts inputLength bytes; *outputLength is the room on entry and the bytes written on
 * return. output may be the input buffer. toCCSID 0 means fromCCSID. */
xecReturnCode xcsConvertString(uint32_t fromCCSID, uint32_t toCCSID,
                               const char* input, uint32_t inputLength, char* output,
                               uint32_t* outputLength, uint32_t options);

XCS_END_C

#endif
