/* Internal header of the channel code: protection of the secret fields of stored channel
 * definitions (UserId with UserPassword, and RemotePassword).
 *
 * Each field is enciphered in place, every byte of it, with FF1 over AES-128 (radix 256), so
 * the stored record keeps its layout. The key is a setting: the file XK_DATA_ROOT
 * "/channel_protection.key" holding 32 hexadecimal digits; without the file the built-in key
 * is used. Every program that reads or writes the same definition files must see the same
 * key. */
#ifndef XK_CLIENT_FIELD_PROTECTION_H
#define XK_CLIENT_FIELD_PROTECTION_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* Scramble or unscramble length bytes in place. A length of 0 does nothing; a length the
 * cipher cannot take (1, 2 or above 24) records rrcE_BAD_PARAMETER with a first-failure
 * report and leaves the bytes as they were; an unreadable or malformed key setting records
 * rrcE_INVALID_CONFIGURATION with the file's name. */
xecReturnCode raiSaveData(uint8_t* data, int32_t length, struct RWRK* context);
xecReturnCode raiRestoreData(uint8_t* data, int32_t length, struct RWRK* context);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Scrambles (or unscrambles) the protected fields of a fixed definition part that the bits of
// `fields` (kProtected*) name. The first failure is returned, recorded in the context.
xecReturnCode protectDefinitionFields(uint8_t* definition, uint32_t fields, bool scramble,
                                      struct RWRK* context);

// The protected fields that hold anything but blanks and NULs, as kProtected* bits.
uint32_t protectedFieldsInUse(const uint8_t* definition);

// Overwrites every protected field of a fixed definition part with '*', for traces and
// first-failure reports.
void maskProtectedFields(uint8_t* definition);

}  // namespace xk
#endif

#endif
