// A database for the importer's fuzz targets: every pool of the importer holds
// one connection that stores nothing, answers the few queries the importer
// makes with a fixed row, and checks that each statement it is sent keeps
// every value inside its quotes.
#pragma once

#include "fuzz_input.h"
#include "tarnwick.h"

#include <BaseConnect.h>
#include <DBConnectPool.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillon::fuzz {

// The statement with every quoted literal as '?' (MySQL's rules: a backslash
// takes the next byte along, a doubled quote stands for itself); nothing when
// a literal does not end.
inline std::optional<std::string> Skeleton(std::string_view sql)
{
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c != '\'' && c != '"') {
            out += c;
            continue;
        }
        for (++i;; ++i) {
            if (i >= sql.size())
                return std::nullopt;
            if (sql[i] == '\\') {
                ++i;
                continue;
            }
            if (sql[i] != c)
                continue;
            if (i + 1 < sql.size() && sql[i + 1] == c) {
                ++i;
                continue;
            }
            break;
        }
        out += '?';
    }
    return out;
}

// Outside its literals a statement of the importer holds only names, numbers
// and punctuation of its own text; a value that slipped out of its quotes
// brings anything else.
inline void CheckStatement(const std::string& sql)
{
    const std::optional<std::string> skeleton = Skeleton(sql);
    FUZZ_CHECK(skeleton.has_value());
    for (unsigned char c : *skeleton) {
        const bool own = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::string_view(" \t_,()=.*?`;").find(char(c)) != std::string_view::npos;
        FUZZ_CHECK(own);
    }
}

class TCheckingConnection : public CBaseConnect {
public:
    TCheckingConnection() { Init("fuzz", 0, "fuzz", "", "fuzz"); }

    int Select(const std::string& sql, RecordSet* rs) override
    {
        CheckStatement(sql);
        if (sql.find("select PID from") != std::string::npos)
            return Answer(rs, {"7"});
        if (sql.find("select JID,LoginName") != std::string::npos)
            return Answer(rs, {"alice@quillon.local", "alice"});
        return 0;
    }
    int ExecQuery(const std::string& sql, RecordSet* rs) override { return Select(sql, rs); }
    int UpDate(const std::string& sql) override { return Statement(sql); }
    int Insert(const std::string& sql) override { return Statement(sql); }
    int Delete(const std::string& sql) override { return Statement(sql); }
    int Create_db(const std::string& sql) override { return Statement(sql); }
#ifndef LEDGRA_DB_IMPORTER
    int Table_exist(const std::string&) override { return 1; }
    int Create_table(const std::string& sql) override { return Statement(sql); }
#endif
    int Ping() override { return 0; }
    int ShutDown() override { return 0; }
    int ReBoot() override { return 0; }
    int Start_Transaction() override { return 0; }
    int Commit() override { return 0; }
    int Rollback() override { return 0; }
    const char* Get_client_info() override { return "fuzz"; }
    unsigned long Get_client_version() override { return 0; }
    const char* Get_host_info() override { return "fuzz"; }
    const char* Get_server_info() override { return "fuzz"; }
    unsigned long Get_server_version() override { return 0; }
    const char* Get_character_set_name() override { return "utf8mb4"; }
    std::string ExecQueryGetSingValue(const std::string& sql) override
    {
        CheckStatement(sql);
        return "-1";
    }
    std::string GetSysTime() override { return "-1"; }
    int Connect() override { return 0; }
    void CloseConnect() override {}
    CDBDataType ChangeDataType(int) override { return DBDATA_TYPE_VAR_STRING; }

private:
    static int Statement(const std::string& sql)
    {
        CheckStatement(sql);
        return 0;
    }
    static int Answer(RecordSet* rs, std::initializer_list<const char*> cells)
    {
        if (!rs)
            return 1;
        Record row(&rs->m_field);
        for (const char* cell : cells)
            row.SetData(cell);
        rs->m_s.push_back(row);
        rs->m_recordcount = 1;
        rs->m_field_num = static_cast<int>(cells.size());
        return 1;
    }
};

// Gives the importer's state three pools of one checking connection each, once.
inline void UseCheckingDatabase()
{
    if (g_pimport && g_pimport->pMsgDbConnectPool)
        return;
    init_data_connectpool();
    for (CDBConnectPool** slot :
         {&g_pimport->pMsgDbConnectPool, &g_pimport->pUserDbConnectPool, &g_pimport->pDbConnectPool}) {
        *slot = new CDBConnectPool(nullptr);
        (*slot)->m_arrConnect.push_back(new TCheckingConnection);
        (*slot)->m_nConnectCount = 1;
    }
    strmsg_db = "quillonmsg";
    struser_db = "orb5";
}

}  // namespace quillon::fuzz
