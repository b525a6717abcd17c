// The clock of the module's periodic jobs and key/value cache.  Every time
// these read (the offline-message age limit, the day of the enterprise
// reload, cache lifetimes, the signature-window age) comes from ledgra_now(),
// so that a test can move the module's day and the expiry windows without
// waiting.
#pragma once

#include <ctime>

#include "ledgra.h"

extern "C" {

// Replaces the clock; nullptr gives back the system clock (time()).
LEDGRA_API void ledgra_set_clock(time_t (*now)(void));

}  // extern "C"

// The module's current time in seconds since 1970-01-01 UTC.
time_t ledgra_now();
