/* Internal header of the command programs: their return codes as 8-bit exit codes and back,
 * and the catalogue messages that show a return code. */
#ifndef XK_ZU_RC_MAPPING_H
#define XK_ZU_RC_MAPPING_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* The exit code of a return code (0 for 0, 71 for a code without an exit code of its own). */
void zutMapRCTo8bit(uint32_t* code);
/* The return code that a program's exit code stands for. */
void zutMapRCFrom8bit(uint32_t* code);
/* The message number that shows a return code (the code itself when it has none other). */
uint32_t zutMessageForCode(xecReturnCode returnCode);

/* The message of a return code on standard error (the console destination); when it cannot be
 * shown, "VDXnnnn" with the message number. */
void oooDisplayMessage(xecReturnCode returnCode, const XMSA* inserts);
/* The same message in the subpool's error log. */
void oooStoreMsgInErrLog(HSUBPOOL subpool, xecReturnCode returnCode, const XMSA* inserts);

/* What names an object in oooDisplayObjMessage: its kind and its blank-padded name. */
typedef struct zutObjectRecord {
  int32_t objectType;
  char objectName[48];
} zutObjectRecord;
/* The message with the object's name and type word as its first two text inserts; an object
 * type without a word gives 0x20800893 and no message. */
xecReturnCode oooDisplayObjMessage(xecReturnCode returnCode, const zutObjectRecord* object);

/* Shows the message of a program's exit code (or of returnCode, see the code) on the console,
 * or its text on standard error when the console cannot take it. */
void zutDisplayCSPError(HSUBPOOL subpool, uint32_t exitCode, xecReturnCode returnCode,
                        const XMSA* inserts);

XCS_END_C

#endif
