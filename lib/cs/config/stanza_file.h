/* Internal header for every subsystem: stanza files ("uyl.ini", "qm.ini").
 *
 * A stanza file is text: a header line "Name:" starts a stanza, key lines "   Key=Value" follow,
 * '#' or ';' start comments. A browse reads the file stanza by stanza into line lists and hands
 * each to a callback; in update mode every kept stanza is written back through a crash-safe
 * edit (the old contents stay in "<file>.bak" until the new contents are complete, and the
 * next edit restores an interrupted one). Readers take a shared lock and editors an exclusive
 * one on the whole file, so a reader never sees a half-written file. */
#ifndef XK_CS_STANZA_FILE_H
#define XK_CS_STANZA_FILE_H

#include <stdint.h>
#include <stdio.h>

#include "cs_types.h"

XCS_BEGIN_C

/* Longest line read as one line; a longer line is read as several. */
#define xcsSTANZA_LINE_MAX 2047u
/* Size of the path buffer that xcsGetIniFilename fills. */
#define xcsINI_PATH_SIZE 1024u
/* Longest value token of the single-key readers (without its NUL). */
#define xcsINI_TOKEN_MAX 1023u

/* Line kinds. */
enum { xcsLINE_HEADER = 0, xcsLINE_KEY = 1, xcsLINE_COMMENT = 2 };

/* Results of a browse callback. */
enum {
  xcsBROWSE_KEEP = 0,           /* keep the stanza and go on (8 as well) */
  xcsBROWSE_KEEP_NEXT = 8,
  xcsBROWSE_DROP_ABANDON = 9,   /* drop it, stop, abandon the update */
  xcsBROWSE_KEEP_STOP = 10,     /* keep it and stop */
  xcsBROWSE_DROP_STOP = 12      /* drop it and stop; any other value drops it and goes on */
};

/* Browse modes. */
enum { xcsBROWSE_READ = 0, xcsBROWSE_UPDATE = 1 };

/* One line of a stanza list. key is the stanza name of a header line, the key of a key line
 * and the whole text of a comment line; value and comment are null when the line has none. */
typedef struct xcsStanzaLine {
  char* key;
  char* value;
  char* comment;
  uint32_t kind;        /* xcsLINE_HEADER, xcsLINE_KEY or xcsLINE_COMMENT */
  uint32_t lineNumber;  /* from 1 across the file */
  struct xcsStanzaLine* next;
} xcsStanzaLine;

/* The callback of a browse: (user data, first line, header line, last line). It may add or
 * delete key lines; the list as it is on return is what an update writes back. */
typedef uint32_t (*xcsStanzaCallback)(void* userData, xcsStanzaLine* first,
                                      xcsStanzaLine* header, xcsStanzaLine* last);

/* stanzaName null: every stanza; otherwise the stanzas of that name (without regard to case).
 * xecU_W_KEY_NOT_FOUND when a name was given and no stanza had it. */
xecReturnCode xcsBrowseIniCallback(const char* fileName, uint32_t mode, void* userData,
                                   const char* stanzaName,
                                   xcsStanzaCallback callback);

/* Appends a stanza list at the end of the file through the safe edit. */
xecReturnCode xcsAddStanza(const char* fileName, xcsStanzaLine* first);

/* A new key line (value may be null), linked after `after` when that is not null; null when
 * storage runs out. */
xcsStanzaLine* xcsAddNewIniAttribute(xcsStanzaLine* after, const char* key,
                                     const char* value);

/* Unlinks and frees every line after the header whose key equals key exactly; the count. */
uint32_t xcsDeleteIniAttribute(const char* key, xcsStanzaLine* header);

/* strcmp of upper-case copies; -1 when the copies cannot be made. */
int32_t xcsCompareKeyStrings(const char* a, const char* b);

/* Line lists. xusReadSingleStanza: 0, 2 at the end of the file, or a failure. */
xecReturnCode xusReadSingleStanza(FILE* file, xcsStanzaLine** first,
                                  xcsStanzaLine** header, xcsStanzaLine** last,
                                  uint32_t* lineCounter);
xecReturnCode xusWriteSingleStanza(FILE* file, xcsStanzaLine* first);
uint32_t xusGetLineType(const char* line);
xcsStanzaLine* xusAddStanzaLineList(char* line, uint32_t kind);
void xusDelStanzaLineList(xcsStanzaLine* line);

/* The queue manager's "qm.ini" found through "uyl.ini", or "uyl.ini" itself for a null name,
 * into a buffer of xcsINI_PATH_SIZE bytes; xecU_E_INI_FILE_ERROR when there is none (or it
 * would not fit). */
xecReturnCode xcsGetIniFilename(const char* queueManagerName, char* path);
/* The data root, into a buffer of xcsINI_PATH_SIZE bytes; always 0. */
xecReturnCode xcsGetWorkPath(char* path);

/* One value, upper-cased, from "uyl.ini". stanzaToken is upper case with its colon ("CHANNELS:"),
 * key in any case. The value is cut to valueSize - 1 characters. xecU_E_INI_FILE_ERROR when the
 * key is not found or the file cannot be read. */
xecReturnCode xcsReadUYLini(const char* stanzaToken, const char* key, char* value,
                            uint32_t valueSize);
/* The same from a queue manager's file ("*": the one under the client data prefix); works only
 * while *found is 0 and sets it to 1 when the key is there. A missing key is no failure. */
xecReturnCode xcsReadQMini(const char* queueManagerName, const char* stanzaToken,
                           const char* key, char* value, uint32_t valueSize,
                           uint32_t* found);

XCS_END_C

#ifdef __cplusplus
namespace xk {
// xcsReadUYLini with the choice of keeping the value's case: paths are case-sensitive here.
xecReturnCode readUYLiniValue(const char* stanzaToken, const char* key, char* value,
                              uint32_t valueSize, bool upperCase);
// xcsReadQMini with the same choice.
xecReturnCode readQMiniValue(const char* queueManagerName, const char* stanzaToken,
                             const char* key, char* value, uint32_t valueSize, uint32_t* found,
                             bool upperCase);
}  // namespace xk
#endif

#endif
