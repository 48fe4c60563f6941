/* Internal header for every subsystem: the module loader.
 *
 * Transport modules, channel exits and the service module are shared libraries loaded by name.
 * A library is opened once per process and path however often it is asked for; each load is
 * counted and the library is closed when the last of them is unloaded. Every library the
 * loader opens exports "XKStart" (its address is the entry point) or "XKPlugInit" (called once
 * without arguments; its result is the entry point).
 *
 * A module handle is the number of the library's entry in the process's load map (from 1), so
 * that it fits a u32 field of any record; 0 names no module. */
#ifndef XK_CS_MODULE_LOADER_H
#define XK_CS_MODULE_LOADER_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

typedef uint32_t xcsModuleHandle;

#define xcsNULL_MODULE 0u
#define xcsMODULE_NAME_MAX 1024u

/* Load types: where a name without a leading '/' is looked for. An absolute name is used as
 * it is, and "vdxzfu" and "vdxzfa" always come from the installation's library directory. */
enum {
  xcsLOAD_EXIT_PATH = 0,     /* the subpool's exit path (also 2) */
  xcsLOAD_INSTALL_LIB = 1,   /* the installation's library directory (also 4) */
  xcsLOAD_EXIT_PATH_2 = 2,
  xcsLOAD_DATA_EXITS = 3,    /* "exits" below the subpool's data path prefix (any other type) */
  xcsLOAD_INSTALL_LIB_2 = 4
};

/* Loads the library and stores its entry point in *entry and its handle in *handle (may be
 * null). On failure both are null/0: xecU_S_LOAD_FAILED (nothing could be opened),
 * xecU_I_FUNCTION_NOT_FOUND (the last candidate does not exist; no message is written),
 * xecU_E_ERROR_IN_DLL (neither entry symbol; the library is closed again),
 * xecF_E_UNEXPECTED_RC (no storage for the load map). Names that are relative paths, and exit
 * path directories that are not absolute, are refused. */
xecReturnCode xcsLoadFunction(const char* name, HSUBPOOL subpool, void** entry,
                              xcsModuleHandle* handle, uint32_t loadType);

/* Counts one load of the handle's entry down and closes the library at zero; always 0. */
xecReturnCode xcsUnloadFunction(xcsModuleHandle handle);

/* The address of a symbol of a loaded library; xecU_I_FUNCTION_NOT_FOUND when it is missing or
 * the handle names no loaded library. */
xecReturnCode xcsQueryProcAddr(xcsModuleHandle handle, const char* symbol,
                               void** address);

XCS_END_C

#endif
