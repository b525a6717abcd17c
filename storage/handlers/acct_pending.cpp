// Handlers that the account and profile store registers but whose sources are
// not in this folder yet.  Each is weak and answers r_ERR; the real handler
// replaces it at link time without any change here.
#include "ledgra.h"

extern "C" {
__attribute__((weak)) result private_opreation(xmlnode, const char *) { return r_ERR; }
__attribute__((weak)) result last_opreation(xmlnode, const char *) { return r_ERR; }
__attribute__((weak)) result set_online_status(xmlnode, const char *) { return r_ERR; }
__attribute__((weak)) result update_online_count(xmlnode, const char *) { return r_ERR; }
}
