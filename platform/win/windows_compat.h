/*
 * Windows stand-ins for Linux: one include for the types, errors, text
 * conversions, INI profile functions, handles and events, processes, event
 * log and service control manager that the suite's programs call.
 */
#ifndef QUILLON_WINDOWS_COMPAT_H
#define QUILLON_WINDOWS_COMPAT_H

#include "win_types.h"
#include "win_error.h"
#include "win_text.h"
#include "win_profile.h"
#include "win_sync.h"
#include "win_process.h"
#include "win_eventlog.h"
#include "win_service.h"

#endif
