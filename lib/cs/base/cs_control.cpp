/*
 * Defines the process-wide control block pointer, null until something sets it.
 */
#include "cs_control.h"

CSCtrlBlock* CSCtrl = nullptr;
