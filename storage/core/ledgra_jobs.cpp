// Periodic jobs of the module and the shared state they keep: enterprise
// map, online-state queue, key/value cache.  Every job returns r_DONE on
// every path, and at once when the module has been cleaned up.
//
// The job bodies are still empty: each one only returns.
#include "ledgra.h"

extern "C" {

result xdb_clear_offline_msg(void *arg) { return r_DONE; }

result ledgra_reconnect(void *arg) { return r_DONE; }

result auto_check_domain(void *arg) { return r_DONE; }

result check_data_cache(void *arg) { return r_DONE; }

result addto_mysql_db(void *arg) { return r_DONE; }

result Clear_User_Psign(void *arg) { return r_DONE; }

void add_cache_data(const char *key, xmlnode x, int alivetime) {}

xmlnode get_cache_data(const char *key) { return nullptr; }

void removecache_data(const char *key) {}

void clear_cache_data(void) {}

}  // extern "C"

void LoadEntInfo() {}

void clear_online_status() {}

void ClearEntInfo() {
    if (!g_pxdb) return;
    for (auto &e : g_pxdb->m_mapEntInfo) delete e.second;
    g_pxdb->m_mapEntInfo.clear();
}

void check_alive_data() {}
