/* Internal header of the common services: opening, locking and the safe edit of stanza files.
 *
 * Locks are open-file-description locks on the whole file (shared for readers, exclusive for
 * an editor), so closing some other descriptor of the same file in this process never drops
 * them. The edit keeps the complete old contents in "<file>.bak" until the new contents are
 * written and cut; an edit that finds a ".bak" first puts it back. */
#ifndef XK_CS_STANZA_FILE_IO_H
#define XK_CS_STANZA_FILE_IO_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Options of xufCloseIniEdit. */
enum { xufKEEP_NEW = 0, xufRESTORE_OLD = 1, xufABANDON = 2 };
/* Which path xufGetStanzaPath gives. */
enum { xufPATH_NONE = 0, xufPATH_BACKUP = 1, xufPATH_TEMP = 2 };
/* Access wanted of xufHasAccessToStanzaFile. */
enum { xufACCESS_READ = 1, xufACCESS_WRITE = 2, xufACCESS_GROUP = 4 };

xecReturnCode xufOpenIniRead(const char* name, FILE** in);
xecReturnCode xufCloseIniRead(FILE* in);
/* *file: the locked stanza file, for writing from its start; *backup: its old contents. */
xecReturnCode xufOpenIniEdit(const char* name, FILE** file, FILE** backup);
xecReturnCode xufCloseIniEdit(const char* name, uint32_t option, FILE* file,
                              FILE* backup);
/* Puts an interrupted edit's ".bak" back over the locked file; 0 when there was none. */
xecReturnCode xufRecover(const char* name, FILE* file);
/* out must hold the name and 5 more bytes. */
void xufGetStanzaPath(const char* name, char* out, uint32_t which);
xecReturnCode xufTruncateFile(const char* name, FILE* file);
xecReturnCode xufRemoveFile(const char* name, FILE* stream);
/* 0, or 2 after a failure (both streams are then closed). */
uint32_t xufCopyPerm(FILE* from, long fromOffset, FILE* to, long toOffset);
/* Mode and group of an open file; 1 on success, 0 on failure. */
uint32_t xufSetStanzaAccess(int fd, mode_t mode, gid_t gid);
uint32_t xufHasAccessToStanzaFile(const char* path, uint32_t wanted);

XCS_END_C

#ifdef __cplusplus
namespace xk {

// Test hooks: the wait between lock and open attempts (one second) and a function called at
// each step of the safe edit, so that a test can end the process there.
enum class EditStep { locked, temp_created, temp_copied, backup_renamed, stanza_written,
                      truncated, backup_removed };
void setStanzaRetryInterval(unsigned milliseconds);
void setStanzaEditStepHook(void (*hook)(EditStep));
void editStepReached(EditStep step);

}  // namespace xk
#endif

#endif
