// The run: configuration, the three connection pools, the archive folder.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "msg_sql.h"
#include "tarnwick.h"

// Carries out one run in a fixed order: read and echo the configuration, set up the shared state,
// check both database blocks, open the pools, then hand the folder to do_trans_data. The pools
// hang off g_pimport, which init_data_connectpool has to create before a create function is
// called. Configuration errors return 1 before a pool is opened; errors during the import are
// counted and decide the exit code at the end.
import_data* g_pimport = nullptr;
std::string strmsg_db;
std::string struser_db;

namespace {

constexpr const char* kConfigFile = "tarnwick.xml";
constexpr const char* kPasswordMask = "******";

// Makes `argv0` absolute (without resolving links when the file cannot be
// found), in a 1024-byte buffer as the path lines print it.
void absolute_path(const char* argv0, char out[1024]) {
    if (argv0 && realpath(argv0, out)) return;
    std::string s = argv0 ? argv0 : "";
    // Reached when realpath fails: a relative name is put behind the working directory, so
    // `bin/tw` in /srv gives /srv/bin/tw. If getcwd fails too, the name stays relative.
    if (s.empty() || s[0] != '/') {
        char cwd[1024];
        if (getcwd(cwd, sizeof cwd)) s = std::string(cwd) + "/" + s;
    }
    std::snprintf(out, 1024, "%s", s.c_str());
}

// A copy of the configuration with every `pass` element's text masked.
void mask_passwords(xmlnode node) {
    for (xmlnode c = xmlnode_get_firstchild(node); c; c = xmlnode_get_nextsibling(c)) {
        if (xmlnode_get_type(c) != NTYPE_TAG) continue;
        if (j_strcmp(xmlnode_get_name(c), "pass") == 0) {
            // An empty password stays empty in the echo, so the output still shows that none is
            // set. Otherwise the children go first, because inserted text would stand beside the
            // old text instead of replacing it.
            if (j_strlen(xmlnode_get_data(c)) == 0) continue;
            while (xmlnode child = xmlnode_get_firstchild(c)) xmlnode_hide(child);
            xmlnode_insert_cdata(c, kPasswordMask, -1);
        } else {
            mask_passwords(c);
        }
    }
}

// The port falls back to 0 and the count to 5 when their elements are absent; `pass` may be absent
// too, as read_block requires only ip, user and database.
struct DbSettings {
    std::string ip, user, pass, database;
    int port = 0;
    int count = 5;
};

// Reads one block; names the first required element that is missing.
bool read_block(xmlnode block, const char* name, DbSettings& s, std::string& missing) {
    if (!block) {
        missing = name;
        return false;
    }
    for (const char* req : {"ip", "user", "database"}) {
        // Tests for the element, not for its text, so an empty ip element passes. A missing one is
        // reported as `msg_db/ip`.
        if (!xmlnode_get_tag(block, req)) {
            missing = std::string(name) + "/" + req;
            return false;
        }
    }
    s.ip = tarnwick::safe_string(xmlnode_get_tag_data(block, "ip"));
    s.port = j_atoi(xmlnode_get_tag_data(block, "port"), 0);
    s.user = tarnwick::safe_string(xmlnode_get_tag_data(block, "user"));
    s.pass = tarnwick::safe_string(xmlnode_get_tag_data(block, "pass"));
    s.database = tarnwick::safe_string(xmlnode_get_tag_data(block, "database"));
    s.count = j_atoi(xmlnode_get_tag_data(block, "connnect"), 5);
    return true;
}

// The member pointer picks which of the three pool fields is filled. The factory must exist
// already, and the pool is stored in the state before connecting, so release_import_data can find
// it from then on.
result create_pool(CDBConnectPool* import_data::*member, const std::string& ip, int nPort,
                   const std::string& user, const std::string& pass, const std::string& database,
                   int count) {
    auto* pool_ = new CDBConnectPool(g_pimport->pFactory);
    g_pimport->*member = pool_;
    pool_->CreateConnect(ip, nPort, user, pass, database, count, DB_CONNECT_MYSQL);
    return r_DONE;
}

}  // namespace

result init_data_connectpool() {
    if (!g_pimport) {
        pool p = pool_new();
        // pmalloco returns zeroed memory, so pools not yet created are null and deleting them in
        // release_import_data does nothing.
        g_pimport = static_cast<import_data*>(pmalloco(p, sizeof(import_data)));
        g_pimport->p = p;
    }
    g_pimport->pFactory = new CDBConnectFactory();
    return r_DONE;
}

result create_msg_db_connectpool(std::string ip, int nPort, std::string user, std::string strpass,
                                 std::string database, int nConnectCount) {
    return create_pool(&import_data::pMsgDbConnectPool, ip, nPort, user, strpass, database, nConnectCount);
}

result create_user_db_connectpool(std::string ip, int nPort, std::string user, std::string strpass,
                                  std::string database, int nConnectCount) {
    return create_pool(&import_data::pUserDbConnectPool, ip, nPort, user, strpass, database, nConnectCount);
}

result create_db_connectpool(std::string ip, int nPort, std::string user, std::string strpass,
                             std::string database, int nConnectCount) {
    return create_pool(&import_data::pDbConnectPool, ip, nPort, user, strpass, database, nConnectCount);
}

void release_import_data() {
    if (!g_pimport) return;
    delete g_pimport->pMsgDbConnectPool;
    delete g_pimport->pUserDbConnectPool;
    delete g_pimport->pDbConnectPool;
    delete g_pimport->pFactory;
    xmlnode_free(g_pimport->cfg);
    // The record lives inside this pool: the pool's address is copied out first, and the pool is
    // freed last because that ends the record as well.
    pool p = g_pimport->p;
    g_pimport = nullptr;
    pool_free(p);
}

int tarnwick_run(int argc, char** argv) {
    tarnwick::reset_failures();
    std::printf("main data trans...\n");

    char real_path[1024];
    absolute_path(argc > 0 ? argv[0] : nullptr, real_path);
    std::printf("real path = %s\n", real_path);
    const char* slash = std::strrchr(real_path, '/');
    // For /opt/tw/tarnwick the last slash is at index 7, so `/opt/tw,7` is printed; without a
    // slash the whole path is printed with -1.
    int cut = slash ? static_cast<int>(slash - real_path) : -1;
    std::printf("app path %.*s,%d\n", cut >= 0 ? cut : static_cast<int>(std::strlen(real_path)), real_path, cut);

    std::printf("config: %s...\n", kConfigFile);
    xmlnode cfg = xmlnode_file(kConfigFile);
    if (!cfg) {
        std::fflush(stdout);
        std::fprintf(stderr, "can not read %s: the file is missing or not well-formed\n", kConfigFile);
        return 1;
    }
    // Masking works on a copy, since the pools below need the real passwords from `cfg`.
    xmlnode echo = xmlnode_dup(cfg);
    mask_passwords(echo);
    std::printf("%s", xmlnode2str(echo));
    xmlnode_free(echo);

    std::printf("init connect pool\n");
    init_data_connectpool();

    xmlnode msg_db = xmlnode_get_tag(cfg, "msg_db");
    xmlnode user_db = xmlnode_get_tag(cfg, "user_db");
    const char* path = xmlnode_get_tag_data(msg_db, "path");
    if (!path) {
        std::printf("trans data failed !can not open the config file\n");
        xmlnode_free(cfg);
        return 1;
    }

    DbSettings msg, usr;
    std::string missing;
    if (!read_block(msg_db, "msg_db", msg, missing) || !read_block(user_db, "user_db", usr, missing)) {
        std::printf("trans data failed !%s missing in the config file\n", missing.c_str());
        xmlnode_free(cfg);
        return 1;
    }
    std::string folder = path;  // the tree is freed at the end only

    strmsg_db = msg.database;
    create_msg_db_connectpool(msg.ip, msg.port, msg.user, msg.pass, msg.database, msg.count);
    struser_db = usr.database;
    create_user_db_connectpool(usr.ip, usr.port, usr.user, usr.pass, usr.database, usr.count);
    create_db_connectpool(usr.ip, usr.port, usr.user, usr.pass, "", usr.count);

    std::printf("begin trans data\n");
    std::fflush(stdout);
    do_trans_data(folder.c_str());
    std::printf("translate complete !!\n");

    xmlnode_free(cfg);
    std::fflush(stdout);
    // do_trans_data returns no status, so its errors reach the exit code through the counter that
    // was reset at the start.
    return tarnwick::failure_count() > 0 ? 1 : 0;
}
