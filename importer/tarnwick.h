// Tarnwick: one pass over the IM server's message-archive folder into
// per-period tables of the message database, then a refresh of the user-name
// table.  Configuration in tarnwick.xml of the working directory.
#pragma once

#include <jabberd.h>

#include <functional>
#include <string>

#include "DBConnectFactory.h"
#include "DBConnectPool.h"

// Importer state; one instance in its own pool, reached through g_pimport.
struct import_data {
    xmlnode cfg;  // not set by the run
    char* host;   // not set by the run
    pool p;       // the pool that holds this record
    CDBConnectFactory* pFactory;
    CDBConnectPool* pMsgDbConnectPool;   // message database (msg_db)
    CDBConnectPool* pUserDbConnectPool;  // organisation database (user_db)
    CDBConnectPool* pDbConnectPool;      // user_db's server, no default database
};

extern import_data* g_pimport;
extern std::string strmsg_db;   // name of the message database
extern std::string struser_db;  // name of the organisation database

// ----------------------------------------------------------- the run
// The whole program; returns the exit code: 0, or 1 when the configuration
// was unusable or an archive file was left unfinished by an error.
int tarnwick_run(int argc, char** argv);

result init_data_connectpool();
result create_msg_db_connectpool(std::string ip, int nPort, std::string user, std::string strpass,
                                 std::string database, int nConnectCount);
result create_user_db_connectpool(std::string ip, int nPort, std::string user, std::string strpass,
                                  std::string database, int nConnectCount);
result create_db_connectpool(std::string ip, int nPort, std::string user, std::string strpass,
                             std::string database, int nConnectCount);
// Closes the three pools and frees the factory, `cfg` and the state's pool;
// g_pimport is null afterwards.
void release_import_data();

// ---------------------------------------------------- archive import
// Imports every archive file of the folder.
void do_trans_data(const char* path);
// Imports one archive file into `history_msg_table`, resuming at the offset
// in `logfile`.  0 when the file was read to its end (both files deleted),
// -1 when it stopped and stays for the next run.
int msg_restore(const char* file, const char* history_msg_table, const char* logfile);
// Rebuilds the JID -> login-name map from the organisation database.
void create_user_hashtable();
// Rebuilds the message database's t_user_vcard in one transaction.
void update_user_vcard();

// ---------------------------------------------------- spool converter
// Not started by the run.  Walks a spool folder (recursively) and converts
// every "<user>.xml" of a host folder into the older organisation schema
// (t_subaccount, t_subaccountinfo, t_vcard_temp, t_roster_item,
// t_roster_group, t_logout, t_offline_msg) through the user-database pool.
// Each path converted is printed on standard output.
void do_search_dir(const char* path);
// Converts one user's spool file: roster, vCard, last logout, offline messages.
void deal_xmlfile(const char* file);
// The writers: true when the user (by JID in t_subaccount) exists and every
// statement ran.  The roster is replaced in one transaction.
bool set_roster(xmlnode roster, const std::string& jid);
bool set_vcard(xmlnode vcard, const std::string& jid);
bool set_last(xmlnode last, const std::string& jid);
bool insert_offline_msg(xmlnode offline, const std::string& jid);

namespace tarnwick {

// Errors that left work undone in this process (they make the exit code 1).
int failure_count();
void note_failure();
void reset_failures();

// Called with the text of every statement the import sends, before it runs.
extern std::function<void(const std::string&)> statement_trace;

}  // namespace tarnwick
