/* Internal header of the command programs: directories and the queue-manager directory trees
 * under a data prefix.
 *
 * Removal works through directory descriptors (openat with O_NOFOLLOW, unlinkat): it never
 * follows a symbolic link and never leaves the tree it was given; a link inside is removed as
 * a link. Every helper returns an internal return code; failed system calls are reported. */
#ifndef XK_ZU_DIRECTORIES_H
#define XK_ZU_DIRECTORIES_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Results of the directory helpers besides 0. */
#define zutRC_NOT_INSTALLED_DIR 0x7002u /* a directory of an installed tree is missing */
#define zutRC_NO_QM_DIR 0x7010u         /* the queue manager's own directory is missing */
#define zutRC_CREATE_FAILED 0x7019u
#define zutRC_DELETE_FAILED 0x7021u
#define zutRC_IN_USE 0x7041u            /* the directory exists and is not empty */
#define zutRC_NO_PATH 0x20805201u

#define zutDIR_NAME_MAX 48

xecReturnCode zutCheckDirectory(const char* path);
/* 0 when the directory holds nothing but ".", ".." and "lost+found"; else zutRC_IN_USE. */
xecReturnCode zutCheckForEmptyDirectory(const char* path);
xecReturnCode zutCreateDirectory(const char* path);
xecReturnCode zutEmptyDirectory(const char* path);
xecReturnCode zutDeleteDirectory(const char* path);

/* out (at least 1100 bytes): "prefix/qmgrs/name". */
void zutCreateRootDirName(const char* prefix, const char* name, char* out);

xecReturnCode zutCheckQMDirs(const char* directory, const char* prefix);
xecReturnCode zutCheckIPCCDirs(const char* directory, const char* prefix);
xecReturnCode zutCheckIfInstalled(const char* directory, const char* prefix);
xecReturnCode zutEnsureQMDirTree(const char* prefix);
/* create: every directory must be new or empty; otherwise existing ones are kept. */
xecReturnCode zutCreateQMDirTree(const char* directory, const char* prefix, int create);
xecReturnCode zutCreateIPCCDirTree(const char* directory, const char* prefix, int create);
xecReturnCode zutCreateQMDirs(const char* directory, const char* prefix);
xecReturnCode zutAddMangledQMDirs(const char* directory, const char* prefix);
/* Makes the trees for a queue-manager name; out (zutDIR_NAME_MAX + 1 bytes) gets the
 * directory name used. A name that is not a valid queue-manager name gives 0x10805202. */
xecReturnCode zutCreateMangledDirs(const char* name, const char* prefix, char* out);
xecReturnCode zutDeleteQMDirTree(const char* directory, const char* prefix);
xecReturnCode zutDeleteIPCCDirTree(const char* directory, const char* prefix);
/* extraPath (may be null) loses its last character and is deleted first. */
xecReturnCode zutDeleteQMDirs(const char* directory, const char* prefix, const char* extraPath);
/* qmDirectory: the path of the queue manager's directory. 2195 after any failure. */
xecReturnCode zutSetGroupId(const char* qmDirectory, const char* group);

XCS_END_C

#endif
