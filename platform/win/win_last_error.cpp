/*
 * The calling thread's last error (declared in win_types.h): the one piece of
 * state every other file of this layer sets, so it depends on none of them.
 */
#include "win_types.h"

namespace {

thread_local DWORD t_last_error = 0;

} // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }
