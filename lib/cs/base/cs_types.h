/* Internal header for every subsystem: the basic types of the common services.
 *
 * Return codes, function identifiers, the subpool handle and the insert record are shared by
 * the common services, the channel code and everything built on them. */
#ifndef XK_CS_TYPES_H
#define XK_CS_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
#define XCS_EXTERN_C extern "C"
#define XCS_BEGIN_C extern "C" {
#define XCS_END_C }
#else
#define XCS_EXTERN_C
#define XCS_BEGIN_C
#define XCS_END_C
#endif

XCS_BEGIN_C

/* Internal return code: severity in bits 31-24 (0x00 information, 0x10 warning, 0x20 error,
 * 0x40 stop), flags in 23-16 (0x80: no catalogue message of its own), the catalogue message
 * number as hexadecimal digits in 15-0. 0 is success. */
typedef uint32_t xecReturnCode;

/* Function identifier: 0xF0000000 | component << 10 | function (10 bits). */
typedef uint32_t xtrFunctionId;

#define XTR_FUNCTION_ID(component, function) \
  ((xtrFunctionId)(0xF0000000u | ((uint32_t)(component) << 10) | ((uint32_t)(function) & 0x3FFu)))
/* What exit records carry: the low 16 bits of the identifier. */
#define XTR_EXIT_ID(component, function) ((uint32_t)(XTR_FUNCTION_ID(component, function) & 0xFFFFu))

/* Subpool handle: four words passed by value. */
typedef struct HSUBPOOL {
  uint32_t word[4];
} HSUBPOOL;

/* Insert record of first-failure reports, catalogue messages and message trace events: two
 * numeric and three text inserts (a null pointer is no insert). Build it zeroed with "XMSA". */
typedef struct XMSA {
  char eyecatcher[4];
  uint32_t arith1;
  uint32_t arith2;
  const char* comment1;
  const char* comment2;
  const char* comment3;
} XMSA;

XCS_END_C

#endif
