// Debug lines of the access layer: the core's debug log in the storage
// module's build, nothing in the importer's.
#pragma once

#ifdef LEDGRA_DB_IMPORTER
#define LDB_DEBUG(...) ((void)0)
#else
#include "jabberd.h"
#define LDB_DEBUG(...)                                                    \
    do {                                                                  \
        if (get_debug_flag()) debug_log(zonestr(__FILE__, __LINE__), __VA_ARGS__); \
    } while (0)
#endif
