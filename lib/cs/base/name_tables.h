/* Internal header for every subsystem: the names of return codes, functions and components.
 *
 * First-failure reports and trace texts name a return code through xtrRetList and a traced
 * function through its component's function-name table. The tables are constant data built
 * from lib/cs/data, and every look-up is bounded: an unknown code, component or function gives
 * an "Unknown(...)" text. */
#ifndef XK_CS_NAME_TABLES_H
#define XK_CS_NAME_TABLES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* A row of the return-code name table. The table ends with {XTR_RETLIST_END, "Unknown"}. */
typedef struct xtrRetListRow {
  uint32_t code;
  const char* name;
} xtrRetListRow;

#define XTR_RETLIST_END 0xFFFFFFFFu

/* Space that xtrFormatRC and xtr_rname may write: the longest name (36) and its NUL fit. */
#define XTR_RC_NAME_SIZE 64
/* Space for the "Unknown(...)" texts of xtr_fname and the names of xtr_cname. */
#define XTR_UNKNOWN_NAME_SIZE 32

/* What the look-ups know of a component. */
typedef struct xtrComponentInfo {
  const char* rows;       /* first row of its function-name table, or null */
  uint16_t rowCount;
  uint16_t width;         /* bytes per row */
  int16_t largest;        /* largest number xtrGetFunction accepts, -1 for none */
  uint8_t showsFunctions; /* xtr_fname shows the rows */
  const char* name;       /* display name, or null */
} xtrComponentInfo;

XCS_END_C

#include "name_table_arrays.h"

XCS_BEGIN_C

/* Writes the name of code (or "Unknown(<hex>)") into buffer and returns buffer. */
char* xtrFormatRC(char* buffer, uint32_t code);
char* xtr_rname(uint32_t code, char* buffer);

/* Sets *name to the row of the function's name: 0, or xecT_E_INVALID_FUNCTION for a component
 * without accepted numbers or a number above the component's largest (*name is then left). */
xecReturnCode xtrGetFunction(uint32_t component, uint16_t function, char** name);

/* Returns the row naming the function, or writes "Unknown(c,f)" into buffer (at least
 * XTR_UNKNOWN_NAME_SIZE bytes) and returns buffer. */
char* xtr_fname(uint16_t component, uint16_t function, char* buffer);

/* Copies the component's display name, or "Unknown(n)", into buffer and returns buffer. */
char* xtr_cname(uint16_t component, char* buffer);

XCS_END_C

#endif
