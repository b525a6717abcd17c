/*
 * Stands in for the module core by owning the global g_pxdb that the handlers read.
 * make_module_state() comes first, since pool_of() takes its factory from that state; a pool the
 * test stores in g_pxdb is then deleted by free_module_state().
 */
#include "module_state.h"

#include "DBConnectFactory.h"
#include "DBConnectPool.h"
#include "ledgra.h"
#include "profile_fixture.h"
#include "testdb.h"

pxdbdata g_pxdb = nullptr;
extern "C" void xdb_callback_register(const char *, mcall, void *) {}

namespace handler_test {

bool make_module_state(const std::string &suffix, const char *cfg, std::string *error) {
    if (!profile_test::load_organisation(suffix, error)) return false;
    g_pxdb = new ledgra_data;
    g_pxdb->cfg = xmlnode_str(cfg, -1);
    g_pxdb->pFactory = new CDBConnectFactory;
    return true;
}

CDBConnectPool *pool_of(const std::string &database, int size, int rank) {
    const quillon::testing::TestDb &db = quillon::testing::testdb();
    auto *pool = new CDBConnectPool(g_pxdb->pFactory);
    pool->SetRank(rank);
    if (pool->CreateConnect(db.host, static_cast<int>(db.port), db.user, db.password, database, size,
                            DB_CONNECT_MYSQL) == 0)
        return pool;
    delete pool;
    return nullptr;
}

void free_module_state(const std::string &suffix) {
    if (g_pxdb) {
        // The pools go before the factory they were built with. When the organisation did not load
        // there is no state, and only the databases are dropped.
        for (CDBConnectPool *pool : {g_pxdb->pDbConnectPool, g_pxdb->pQuillonDBPool}) delete pool;
        delete g_pxdb->pFactory;
        xmlnode_free(g_pxdb->cfg);
        delete g_pxdb;
        g_pxdb = nullptr;
    }
    quillon::testing::drop_databases(suffix);
}

}  // namespace handler_test
