/* Internal header of the client queuing interface: the installation's and one queue manager's
 * details from the machine-wide ini file, and the first-failure report helpers of this code
 * and the command utilities. lpiObtainQMDetails itself is declared with the other queue-manager
 * services (qm_services.h). */
#ifndef XK_ZST_QM_DETAILS_H
#define XK_ZST_QM_DETAILS_H

#include <stdint.h>

#include "cs_types.h"
#include "stanza_file.h"

XCS_BEGIN_C

/* Results of lpiObtainQMDetails besides 0. */
#define lpiQM_NOT_AVAILABLE 0x2080080Bu /* the value asked for is empty */
#define lpiUNEXPECTED_ERROR 0x20800893u

#define zutPREFIX_MAX 974
#define zutDIRECTORY_MAX 48
#define zutQM_NAME_MAX 48

/* What one browse of the file fills. */
typedef struct zutMachineIniRead {
  HSUBPOOL subpool;
  const char* path;
  uint32_t mode;
  const char* wantedName;
  uint32_t result; /* 0, or the code of the last problem; not read afterwards */
  char prefix[zutPREFIX_MAX + 1];
  char directory[zutDIRECTORY_MAX + 1];
  char defaultPrefix[zutPREFIX_MAX + 1];
  char defaultName[zutQM_NAME_MAX + 1];
} zutMachineIniRead;

xecReturnCode zutPreReadMachineIniFile(uint32_t mode, const char* name, char* prefix,
                                       char* directory, char* defaultPrefix, char* defaultName);
uint32_t zutPreMachIniCallback(void* read, xcsStanzaLine* first, xcsStanzaLine* header,
                               xcsStanzaLine* last);
uint32_t zutAllQMStanzaReadCB(zutMachineIniRead* read, xcsStanzaLine* header);
uint32_t zutDefaultQMStanzaReadCB(zutMachineIniRead* read, xcsStanzaLine* header);
uint32_t zutQMStanzaReadCB(zutMachineIniRead* read, xcsStanzaLine* header);

xecReturnCode zutPVDROnZError(uint16_t component, uint32_t probe, uint32_t argument, void* dump);
xecReturnCode zutPVDROnOSError(int errorNumber, uint16_t component, uint32_t probe,
                               uint32_t argument, const char* function, const char* call);
xecReturnCode zutDoPVDROnCSError(xecReturnCode returnCode, uint16_t component, uint32_t probe,
                                 uint32_t argument, void* dump);

XCS_END_C

#endif
