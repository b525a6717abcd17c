// Registration functions of the handler families that register nothing.
// Each is weak: a handler source that defines the same function (for example
// init_register_interface_roster in xdb_roster.cpp) replaces it at link time
// without any change here.  Namespaces without a registered handler answer
// error through the dispatch.
#include "ledgra.h"

extern "C" {
__attribute__((weak)) void init_register_interface_personal(void) {}
__attribute__((weak)) void init_register_interface_roster(void) {}
__attribute__((weak)) void init_register_interface_conference(void) {}
__attribute__((weak)) void init_register_interface_msg(void) {}
__attribute__((weak)) void init_register_interface_sipinfo(void) {}
}
