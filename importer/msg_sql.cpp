#include "msg_sql.h"

#include <cstdio>
#include <cstring>

namespace tarnwick {

const char* safe_string(const char* s) { return s ? s : ""; }

std::string escape_sql(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out;
}

std::string bare_jid(const char* jid) {
    const char* s = safe_string(jid);
    const char* slash = std::strchr(s, '/');
    return slash ? std::string(s, slash) : std::string(s);
}

bool safe_table_suffix(std::string_view suffix) {
    if (suffix.empty() || suffix.size() > 60) return false;
    for (unsigned char c : suffix) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string create_table_sql(const std::string& table) {
    static const char* const pieces[] = {
        "` (",
        "`owner_jid` VARCHAR(128) NOT NULL DEFAULT '', ",
        "`owner_name` VARCHAR(64) DEFAULT NULL, ",
        "`from_id` VARCHAR(128) DEFAULT '', ",
        "`from_name` VARCHAR(64) DEFAULT NULL, ",
        "`msg_index` INT(11) NOT NULL AUTO_INCREMENT, ",
        "`msg_time` INT(11) NOT NULL DEFAULT '0',  ",
        "`msg_body` TEXT, ",
        "PRIMARY KEY (`msg_index`)",
        // utf8mb4 where the original text said utf8: the 3-byte set loses
        // characters outside the basic plane.
        ") ENGINE=INNODB AUTO_INCREMENT=5100663 DEFAULT CHARSET=utf8mb4;",
    };
    std::string sql = "create table `" + table;
    bool first = true;
    for (const char* p : pieces) {
        if (!first) sql += "\t\t\t\t\t\t\t\t";
        sql += p;
        first = false;
    }
    return sql;
}

void append_batch_row(std::string& pending, const std::string& owner_jid, const std::string& owner_name,
                      const std::string& from_id, const std::string& from_name, int time,
                      const std::string& body) {
    char strtime[20];
    std::snprintf(strtime, sizeof strtime, "%d", time);
    pending += "('";
    pending += escape_sql(owner_jid);
    pending += "','";
    pending += escape_sql(owner_name);
    pending += "','";
    pending += escape_sql(from_id);
    pending += "','";
    pending += escape_sql(from_name);
    pending += "','";
    pending += strtime;
    pending += "','";
    pending += escape_sql(body);
    pending += "')";
}

std::string batch_insert_sql(const std::string& table, const std::string& rows) {
    return "insert into " + table + "(owner_jid,owner_name,from_id,from_name,msg_time,msg_body) values " + rows;
}

}  // namespace tarnwick
