/* Internal header of the command programs: what they read from and write to the machine-wide
 * ini file through its browse callbacks (default queue manager, exit properties, queue-manager
 * status). */
#ifndef XK_ZU_INI_CALLBACKS_H
#define XK_ZU_INI_CALLBACKS_H

#include <stdint.h>

#include "cs_types.h"
#include "stanza_file.h"

XCS_BEGIN_C

/* Results of the ini helpers besides 0. */
#define zutRC_NO_DEFAULT_QM 0x20007061u
#define zutRC_BAD_DEFAULT_QM 0x7067u
#define zutRC_INVALID_DEFAULT_QM 0x20807067u
#define zutRC_BAD_EXIT_PROPERTIES 0x7072u
#define zutRC_BAD_STATUS_LINE 0x7074u
#define zutRC_BAD_STATUS_VALUE 0x7076u

/* Browse answers of the callbacks. */
#define zutINI_KEEP 8u
#define zutINI_STOP 9u
#define zutINI_DROP 11u

/* Modes of zutDefQMCallback. */
enum { zutDEFQM_READ = 0, zutDEFQM_REPLACE = 2, zutDEFQM_DROP = 3 };
typedef struct zutDefQMBrowse {
  uint32_t mode;
  const char* newName;  /* zutDEFQM_REPLACE: the Name written */
  char name[49];        /* zutDEFQM_READ: the Name read */
  uint32_t names;       /* how many Name lines were read */
  xecReturnCode result;
} zutDefQMBrowse;
uint32_t zutDefQMCallback(void* browse, xcsStanzaLine* first, xcsStanzaLine* header,
                          xcsStanzaLine* last);

/* The default queue manager's name as a blank-padded 48-character field. pathBuffer (may be
 * null) receives the ini file's path (xcsINI_PATH_SIZE bytes). */
xecReturnCode zutObtainDefaultQMName(char* field, char* pathBuffer);

typedef struct zutExitPropertiesBrowse {
  HSUBPOOL subpool;
  const char* path;
  uint32_t mode; /* 0 safe, 1 fast */
  uint32_t seen;
  xecReturnCode result;
} zutExitPropertiesBrowse;
uint32_t zutExitPropertiesCB(void* browse, xcsStanzaLine* first, xcsStanzaLine* header,
                             xcsStanzaLine* last);
xecReturnCode zutObtainWLMExitMode(HSUBPOOL subpool, uint32_t* mode);

/* Queue-manager status words, by their numbers. */
enum {
  zutQM_RUNNING = 0,
  zutQM_ENDED = 1,
  zutQM_ENDED_IMMEDIATELY = 2,
  zutQM_ENDED_PREEMPTIVE = 3,
  zutQM_ENDED_UNEXPECTEDLY = 4
};
/* Modes of zutQMStatusCallback. */
enum { zutSTATUS_READ = 0, zutSTATUS_DROP = 1, zutSTATUS_REPLACE = 2 };
typedef struct zutQMStatusBrowse {
  uint32_t mode;
  uint32_t status; /* read, or the one written */
  xecReturnCode result;
} zutQMStatusBrowse;
uint32_t zutQMStatusCallback(void* browse, xcsStanzaLine* first, xcsStanzaLine* header,
                             xcsStanzaLine* last);

XCS_END_C

#endif
