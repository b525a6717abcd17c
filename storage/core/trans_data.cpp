// Conference tables: their creation at load and the copy of rooms kept in
// the older form (t_syn_conference rows holding XML documents) into them.
// Every statement runs on the quillondb pool.
#include <string>

#include "ledgra.h"
#include "trans_data.h"

#include "DBConnectPool.h"
#include "DataRecordSet.h"
#include "MysqlConnect.h"

#include <mysqld_error.h>

namespace {

// One insert in a transaction of its own; false when refused (rolled back).
bool insert_alone(CBaseConnect *c, const std::string &sql) {
    CTransaction transaction(c);
    return c->Insert(sql) != -1 && transaction.Commit() == 0;
}

const char kTabs[] = "\t\t\t\t\t\t";

// "CREATE TABLE `name` (" + six tabs and each column definition with a comma,
// six tabs, the primary key, six tabs and the closing text; no line breaks.
std::string table_statement(const char *name, const char *const *columns, size_t count,
                            const char *closing) {
    std::string s = std::string("CREATE TABLE `") + name + "` (";
    for (size_t n = 0; n < count; ++n) s += std::string(kTabs) + columns[n] + ",";
    s += std::string(kTabs) + "PRIMARY KEY (`ID`)" + kTabs + closing;
    return s;
}

const char *const kInfoColumns[] = {
    "`ID` int(11) NOT NULL AUTO_INCREMENT COMMENT 'ID'",
    "`roomid` varchar(128) NOT NULL COMMENT '会议室ID'",
    "`roomname` varchar(32) DEFAULT NULL",
    "`owner` varchar(128) DEFAULT NULL COMMENT '创建者'",
    "`secret` varchar(32) DEFAULT NULL COMMENT '密码'",
    "`introduction` varchar(1024) DEFAULT NULL COMMENT '会议室介绍'",
    "`description` varchar(1024) DEFAULT NULL COMMENT '描述'",
    "`subject` varchar(1024) DEFAULT NULL COMMENT '主题'",
    "`private` tinyint(4) DEFAULT NULL",
    "`leave` varchar(1024) DEFAULT NULL COMMENT '离开提示文字'",
    "`join` varchar(1024) DEFAULT NULL COMMENT '进入提示文字'",
    "`rename` varchar(1024) DEFAULT NULL COMMENT '重命名提示名字'",
    "`public` tinyint(4) DEFAULT NULL",
    "`subjectlock` tinyint(4) DEFAULT NULL",
    "`maxusers` int(11) DEFAULT NULL COMMENT '会议室最大人数'",
    "`persistant` int(11) DEFAULT NULL",
    "`moderated` int(11) DEFAULT NULL",
    "`defaulttype` tinyint(4) DEFAULT NULL",
    "`privmsg` int(11) DEFAULT NULL",
    "`invitation` tinyint(4) DEFAULT NULL",
    "`invites` tinyint(4) DEFAULT NULL",
    "`legacy` tinyint(4) DEFAULT NULL",
    "`visible` tinyint(4) DEFAULT NULL",
    "`logformat` int(11) DEFAULT NULL",
    "`locknicks` int(11) DEFAULT NULL",
    "`version` int(11) DEFAULT NULL COMMENT '成员列表版本'",
    "`logging` int(11) DEFAULT NULL",
    "`add_time` int(11) DEFAULT NULL",
    "`last_time` int(11) DEFAULT NULL COMMENT '最后进入会议室时间'",
};

const char *const kRolesColumns[] = {
    "`ID` int(11) NOT NULL AUTO_INCREMENT",
    "`roomid` varchar(128) NOT NULL",
    "`userid` varchar(128) NOT NULL",
    "`role` tinyint(4) NOT NULL COMMENT '0:admin   1:member'",
};

// The tables are utf8mb4: the 3-byte utf8 set would lose 4-byte characters.  Both are
// InnoDB, so a room's row and its roles change in one transaction, and owner and
// member JIDs hold up to 128 characters, as room ids do.
const char kInfoClosing[] =
    ") ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=utf8mb4 CHECKSUM=1 DELAY_KEY_WRITE=1 "
    "ROW_FORMAT=DYNAMIC;";
const char kRolesClosing[] =
    ") ENGINE=InnoDB AUTO_INCREMENT=26 DEFAULT CHARSET=utf8mb4 CHECKSUM=1 DELAY_KEY_WRITE=1 "
    "ROW_FORMAT=DYNAMIC;";

// A value for a double-quoted literal: the module's escaping.  Values without
// backslashes and quotes come out unchanged.

std::string quoted(const std::string &v) { return "\"" + sql_text(v) + "\""; }

CDBConnectPool *conference_pool() { return g_pxdb ? g_pxdb->pQuillonDBPool : nullptr; }

// "show tables like "<name>"": 0 rows -> 0, otherwise 1 (also on failure).
int table_present(CBaseConnect *c, const char *name) {
    std::string s = std::string("show tables like ") + "\"" + name + "\"";
    log_debug(ZONE, "%s\n", s.c_str());
    RecordSet rs;
    return c->Select(s.c_str(), &rs) == 0 ? 0 : 1;
}

// Child text of the parsed document, "" when absent (also for no document).
std::string field(xmlnode doc, const char *path) {
    const char *v = doc ? xmlnode_get_tag_data(doc, path) : nullptr;
    return v ? v : "";
}

}  // namespace

const std::string &conference_info_statement() {
    static const std::string s = table_statement(
        strConferecinfoTable.c_str(), kInfoColumns, sizeof kInfoColumns / sizeof *kInfoColumns,
        kInfoClosing);
    return s;
}

const std::string &conference_roles_statement() {
    static const std::string s = table_statement(
        strrolestable.c_str(), kRolesColumns, sizeof kRolesColumns / sizeof *kRolesColumns,
        kRolesClosing);
    return s;
}

int check_con_version() {
    CDBConnectPool *pool = conference_pool();
    if (!pool) {
        log_debug(ZONE, "check_con_version g_pxdb->pQuillonDBPool == NULL\n");
        return 0;
    }
    CBaseConnect *c = pool->GetConnect();
    if (!c) return 1;
    CConnectLock lock(c);
    return table_present(c, strConferecinfoTable.c_str());
}

int check_con_roles() {
    CDBConnectPool *pool = conference_pool();
    if (!pool) return 0;
    CBaseConnect *c = pool->GetConnect();
    if (!c) return 1;
    CConnectLock lock(c);
    return table_present(c, strrolestable.c_str());
}

namespace {

// Runs a CREATE TABLE text: 5 created, 1 when the table exists already (a
// load of another host made it since the check), 4 failed.
int create_one(CBaseConnect *c, const std::string &sql) {
    if (c->Create_table(sql.c_str()) == 0) return 5;
    auto *mysql = dynamic_cast<CMysqlConnect *>(c);
    return mysql && LDSQL_MYSQL::sql_errno(mysql->m_pSQLSocket) == ER_TABLE_EXISTS_ERROR ? 1 : 4;
}

}  // namespace

int create_con_table() {
    CDBConnectPool *pool = conference_pool();
    CBaseConnect *c = pool ? pool->GetConnect() : nullptr;
    if (!c) return 4;
    CConnectLock lock(c);
    const int info = create_one(c, conference_info_statement());
    if (info == 4 || create_one(c, conference_roles_statement()) == 4) return 4;
    return info;
}

int create_con_roles_table() {
    CDBConnectPool *pool = conference_pool();
    CBaseConnect *c = pool ? pool->GetConnect() : nullptr;
    if (!c) return 4;
    CConnectLock lock(c);
    return create_one(c, conference_roles_statement()) == 4 ? 4 : 5;
}

namespace {

// A table of the older form: MyISAM, or `column` shorter than 128 characters.
bool older_form(CBaseConnect *c, const char *table, const char *column) {
    std::string s = std::string(
        "select C.COLUMN_NAME from information_schema.COLUMNS C join information_schema.TABLES T "
        "on T.TABLE_SCHEMA = C.TABLE_SCHEMA and T.TABLE_NAME = C.TABLE_NAME "
        "where C.TABLE_SCHEMA = database() and C.TABLE_NAME = \"") + table +
        "\" and C.COLUMN_NAME = \"" + column +
        "\" and (C.CHARACTER_MAXIMUM_LENGTH < 128 or T.ENGINE <> \"InnoDB\")";
    RecordSet rs;
    return c->Select(s.c_str(), &rs) > 0;
}

// Brings one table to the current form, keeping its rows; false when refused.
bool upgrade_table(CBaseConnect *c, const char *table, const char *column,
                   const char *definition) {
    if (!older_form(c, table, column)) return true;
    std::string s = std::string("alter table `") + table + "` engine=InnoDB, modify " + definition;
    log_debug(ZONE, "%s\n", s.c_str());
    return c->UpDate(s.c_str()) != -1;
}

}  // namespace

int upgrade_con_tables() {
    CDBConnectPool *pool = conference_pool();
    CBaseConnect *c = pool ? pool->GetConnect() : nullptr;
    if (!c) return 4;
    CConnectLock lock(c);
    bool info = upgrade_table(c, strConferecinfoTable.c_str(), "owner", kInfoColumns[3]);
    bool roles = upgrade_table(c, strrolestable.c_str(), "userid", kRolesColumns[2]);
    return info && roles ? 5 : 4;
}

int do_TransData() {
    CDBConnectPool *pool = conference_pool();
    CBaseConnect *c = pool ? pool->GetConnect() : nullptr;
    if (!c) return 4;
    CConnectLock lock(c);

    RecordSet old;
    std::string s = std::string("select * from ") + strconferencetable + " ";
    int n = c->Select(s.c_str(), &old);
    if (n <= 0) return 5;
    if (old.GetFieldNum() < 11) {  // cells are read by position, up to 10
        log_debug(ZONE, "%s has fewer than 11 columns; nothing copied",
                  strconferencetable.c_str());
        return 5;
    }
    for (int row = n - 1; row >= 0; --row) {
        Record r = old[row];
        std::string roomid = r[2];
        RecordSet present;
        std::string q = std::string("select * from ") + strConferecinfoTable + " where roomid = " +
                        quoted(roomid) + " ";
        if (c->Select(q.c_str(), &present) > 0) continue;  // room stored already
        if (insert_coninfo(roomid, r[5], r[10], c) == 5) insert_conroles(roomid, r[7], r[8], c);
    }
    return 5;
}

int insert_coninfo(const std::string &strroomid, const std::string &strroomconfig,
                   const std::string &strlast_time, CBaseConnect *pConnect) {
    xmlnode doc = xmlnode_str(strroomconfig.c_str(), (int)strroomconfig.size());
    std::string created = field(doc, "created");
    if (created.empty()) created = "0";
    std::string version = field(doc, "version");
    if (version.empty()) version = "1";

    std::string s = std::string("insert into ") + strConferecinfoTable +
                    "(roomid,roomname,secret,introduction,description,subject,owner,add_time,"
                    "private,`leave`,`join`,`rename`,public,subjectlock,maxusers,persistant,"
                    "moderated,defaulttype,privmsg,invitation,invites,legacy,visible,logformat,"
                    "locknicks,version,logging,last_time) values( ";
    s += quoted(strroomid) + "," + quoted(field(doc, "name")) + "," + quoted(field(doc, "secret")) +
         "," + quoted(field(doc, "introduction")) + "," + quoted(field(doc, "description")) + "," +
         quoted(field(doc, "subject")) + " ," + quoted(field(doc, "creator")) + "," +
         quoted(created);
    for (const char *name : {"private", "notice/leave", "notice/join", "notice/rename", "public",
                             "subjectlock", "maxusers", "persistant", "moderated", "defaulttype",
                             "privmsg", "invitation", "invites", "legacy", "visible", "logformat",
                             "locknicks"})
        s += "," + quoted(field(doc, name));
    s += "," + quoted(version) + "," + quoted(field(doc, "logging")) + "," + quoted(strlast_time) +
         ") ";
    xmlnode_free(doc);

    return insert_alone(pConnect, s) ? 5 : 4;
}

namespace {

// Role rows of one list document; false when an insert failed (rolled back).
bool insert_role_list(const std::string &roomid, const std::string &list, const char *role,
                      CBaseConnect *c) {
    xmlnode doc = xmlnode_str(list.c_str(), (int)list.size());
    bool ok = true;
    for (xmlnode item = xmlnode_get_firstchild(doc); item && ok;
         item = xmlnode_get_nextsibling(item)) {
        if (xmlnode_get_type(item) != NTYPE_TAG || j_strcmp(xmlnode_get_name(item), "item") != 0)
            continue;
        const char *jid = xmlnode_get_attrib(item, "jid");
        std::string s = std::string("insert into ") + strrolestable +
                        "(roomid,role,userid) values( " + quoted(roomid) + "," + quoted(role) +
                        "," + quoted(jid ? jid : "") + " ) ";
        ok = insert_alone(c, s);
    }
    xmlnode_free(doc);
    return ok;
}

}  // namespace

int insert_conroles(const std::string &strroomid, const std::string &strroomadmin,
                    const std::string &strroommember, CBaseConnect *pConnect) {
    if (!insert_role_list(strroomid, strroomadmin, "0", pConnect)) return 4;
    if (!insert_role_list(strroomid, strroommember, "1", pConnect)) return 4;
    return 5;
}
