/*
 * Windows stand-ins for Linux: one include for the types, errors, text
 * conversions and INI profile functions the suite's programs call.
 */
#ifndef QUILLON_WINDOWS_COMPAT_H
#define QUILLON_WINDOWS_COMPAT_H

#include "win_types.h"
#include "win_error.h"
#include "win_text.h"
#include "win_profile.h"

#endif
