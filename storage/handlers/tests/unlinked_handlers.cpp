// Handlers that the account and profile store registers but that the
// in-process tests linking only some handler sources leave out.  Each is weak
// and answers r_ERR; a linked real handler replaces it.
#include "ledgra.h"

extern "C" {
__attribute__((weak)) result private_opreation(xmlnode, const char *) { return r_ERR; }
__attribute__((weak)) result last_opreation(xmlnode, const char *) { return r_ERR; }
__attribute__((weak)) result set_online_status(xmlnode, const char *) { return r_ERR; }
__attribute__((weak)) result update_online_count(xmlnode, const char *) { return r_ERR; }
}
