/* Internal header of the common services: the optional service module.
 *
 * A shared library named by VDX_SERVICE_MODULE (an absolute path) may export ServiceInitTerm,
 * ServiceTrace and ServicePVDR; the services tell ServiceInitTerm of every start-up and
 * termination. Flag bits of ServiceInitTerm: */
#ifndef XK_CS_SERVICE_MODULE_H
#define XK_CS_SERVICE_MODULE_H

#include <stdint.h>

#include "cs_control.h"
#include "cs_types.h"

XCS_BEGIN_C

enum {
  xcsSERVICE_FIRST_IN_PROCESS = 1,
  xcsSERVICE_INITIALISATION = 2,
  xcsSERVICE_FIRST_ON_THREAD = 4,
  xcsSERVICE_END_OF_PROCESS = 8,
  xcsSERVICE_END_OF_CONNECTION = 16,
  xcsSERVICE_ANNOUNCED_BEFORE = 32
};

/* Loads the module on first use and tells it of this start-up. */
xecReturnCode InitServiceModule(const char* moduleName, struct XIHQ* block);
/* The end of one subpool connection (block null for the mini subpool). */
void ServiceModuleConnectionEnd(struct XIHQ* block);
/* The end of the per-process services: the last call, then the module is unloaded. */
void TermServiceModule(void);

XCS_END_C

#endif
