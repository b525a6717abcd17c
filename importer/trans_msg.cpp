// Archive folder scan, import of one archive file in batches of 20 rows with a
// resume position, the JID -> name map and the t_user_vcard refresh.
#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "MysqlConnect.h"
#include "archive_reader.h"
#include "msg_sql.h"
#include "tarnwick.h"

namespace tarnwick {

std::function<void(const std::string&)> statement_trace;

namespace {
int g_failures = 0;
}

int failure_count() { return g_failures; }
void note_failure() { ++g_failures; }
void reset_failures() { g_failures = 0; }

}  // namespace tarnwick

using namespace tarnwick;

namespace {

constexpr int kBatchRows = 20;
constexpr std::size_t kPathMax = 1023;  // the run's path and name buffers hold 1024 bytes

pool hash_pool = nullptr;
HASHTABLE user_info = nullptr;

void trace(const std::string& sql) {
    if (statement_trace) statement_trace(sql);
}

int run_select(CBaseConnect* c, const std::string& sql, RecordSet* rs) {
    trace(sql);
    return c->Select(sql, rs);
}
int run_insert(CBaseConnect* c, const std::string& sql) {
    trace(sql);
    return c->Insert(sql);
}
int run_delete(CBaseConnect* c, const std::string& sql) {
    trace(sql);
    return c->Delete(sql);
}
int run_create(CBaseConnect* c, const std::string& sql) {
    trace(sql);
    return c->Create_db(sql);
}

// The server's error text for the last statement of a connection.
std::string last_error(CBaseConnect* c) {
    auto* m = dynamic_cast<CMysqlConnect*>(c);
    const char* e = m && m->m_pSQLSocket ? LDSQL_MYSQL::sql_error(m->m_pSQLSocket) : nullptr;
    return e && *e ? e : "no connection to the server";
}

void report_open_error(const char* file, int err) {
    std::fprintf(stderr, "open file %s error:(%d): %s\n", file, err, std::strerror(err));
}

// Writes `offset` as the position file's first 4 bytes, straight to the
// system, so that it survives the end of the process at any moment.
bool write_position(std::FILE* lf, long offset) {
    unsigned char b[4];
    put_le32(b, static_cast<uint32_t>(static_cast<int32_t>(offset)));
    return pwrite(fileno(lf), b, 4, 0) == 4;
}

// Reads the resume offset: 0 when the position file is missing or short.
int32_t read_position(const char* logfile) {
    int32_t offset = 0;
    if (std::FILE* f = std::fopen(logfile, "rb")) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, f) == 4) offset = static_cast<int32_t>(get_le32(b));
        std::fclose(f);
    }
    return offset;
}

// The map's key functions, with the types the table calls them through.
int hash_jid(const void* key) { return str_hash_code(static_cast<const char*>(key)); }
int compare_jids(const void* a, const void* b) {
    return j_strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

const char* user_name(const std::string& jid) {
    return user_info ? static_cast<const char*>(ghash_get(user_info, jid.c_str())) : nullptr;
}

// One pending batch of one archive file.
struct Batch {
    std::string rows;
    int count = 0;
    long end = 0;  // offset just behind the batch's last record

    void add(xmlnode x, const ArchiveRecord& rec) {
        const char* body = xmlnode_get_data(xmlnode_get_tag(x, "body"));
        std::string to = bare_jid(xmlnode_get_attrib(x, "to"));
        std::string from = bare_jid(xmlnode_get_attrib(x, "from"));
        const char* to_name = user_name(to);
        const char* from_name = user_name(from);
        if (j_strcmp(xmlnode_get_attrib(x, "type"), "groupchat") == 0) {
            bool to_room = to.find("conference") != std::string::npos;
            bool from_room = from.find("conference") != std::string::npos;
            if (to_room && !from_room) to_name = xmlnode_get_attrib(x, "name");
            else if (from_room && !to_room) from_name = xmlnode_get_attrib(x, "name");
        }
        if (count) rows += kRowJoin;
        append_batch_row(rows, to, to_name ? to_name : to, from, from_name ? from_name : from, rec.time,
                         safe_string(body));
        ++count;
        end = rec.end;
    }
};

// Creates the message table unless a table of exactly that name exists.
bool ensure_table(CBaseConnect* conn, const std::string& table) {
    RecordSet rs;
    int n = run_select(conn, "show tables like '" + table + "' ", &rs);
    if (n < 0) return true;  // the insert that follows tells
    // "_" in the pattern matches any character: only an equal name counts.
    for (int i = 0; i < n; ++i)
        if (rs[i][0] == table) return true;
    return run_create(conn, create_table_sql(table)) == 0;
}

}  // namespace

void create_user_hashtable() {
    pool_free(hash_pool);
    hash_pool = pool_new();
    user_info = ghash_create_pool(hash_pool, 5000, hash_jid, compare_jids);
    CDBConnectPool* users = g_pimport ? g_pimport->pUserDbConnectPool : nullptr;
    CBaseConnect* conn = users ? users->GetConnect() : nullptr;
    if (!conn) {
        std::fprintf(stderr, "connect mysql error!\n");
        return;
    }
    RecordSet rs;
    int n = run_select(conn, "select JID,LoginName from t_user ", &rs);
    for (int i = n - 1; i >= 0; --i) {
        Record r = rs[i];
        char* jid = pstrdup(hash_pool, r[0].c_str());
        char* name = pstrdup(hash_pool, r[1].c_str());
        ghash_put(user_info, jid, name);
    }
    users->ReleaseConnect(conn);
}

namespace {

// Replaces every row of t_user_vcard with `insert`'s in one transaction:
// readers never see the table empty, and a failed insert leaves the previous
// rows.  "" when stored, else the server's error text.
std::string replace_user_vcards(CBaseConnect* conn, const std::string& del, const std::string& ins) {
    trace("START TRANSACTION");
    CTransaction transaction(conn);
    bool ok = !transaction.Failed() && run_delete(conn, del) == 0;
    if (ok) {
        std::fprintf(stderr, "delete t_user_vcard sql==>%s\n", del.c_str());
        ok = run_insert(conn, ins) == 0;
        std::fprintf(stderr, "update t_user_vcard sql==>%s\n", ins.c_str());
    }
    if (ok) {
        trace("COMMIT");
        ok = transaction.Commit() == 0;
    }
    if (ok) return "";
    std::string err = last_error(conn);
    trace("ROLLBACK");
    transaction.Rollback();
    return err;
}

}  // namespace

void update_user_vcard() {
    std::string del = "delete from " + strmsg_db + ".t_user_vcard";
    std::string ins = "insert into " + strmsg_db + ".t_user_vcard(JID,`Name`,Company,Department,Title) " +
                      " select a.JID,a.LoginName,NULL,c.org_unit,b.Title " + " from " + struser_db +
                      ".t_user a," + struser_db + ".t_user_info b," + struser_db + ".t_syn_vcard_temp c " +
                      " where a.PID = b.PID and a.PID = c.PID ";
    CDBConnectPool* server = g_pimport ? g_pimport->pDbConnectPool : nullptr;
    CBaseConnect* conn = server ? server->GetConnect() : nullptr;
    if (!conn) return;
    const std::string err = replace_user_vcards(conn, del, ins);
    if (!err.empty()) {
        std::fprintf(stderr, "update t_user_vcard failed, the table keeps its rows: %s\n", err.c_str());
        note_failure();
    }
    server->ReleaseConnect(conn);
}

namespace {

// How the reading of one archive file ended.
enum class ImportEnd { Finished, Stopped, Truncated };

int import_failed() {
    note_failure();
    return -1;
}

// The archive opened for reading with a large buffer; null (reported) when it
// is a folder or cannot be opened.
std::FILE* open_archive(const char* file) {
    struct stat st;
    if (stat(file, &st) == 0 && S_ISDIR(st.st_mode)) {
        report_open_error(file, EISDIR);
        return nullptr;
    }
    std::FILE* fp = std::fopen(file, "rb");
    if (!fp) {
        report_open_error(file, errno);
        return nullptr;
    }
    static char read_buffer[1 << 16];
    std::setvbuf(fp, read_buffer, _IOFBF, sizeof read_buffer);
    return fp;
}

// Moves the archive to the stored resume offset and opens the position file
// for writing (made when missing); null (reported) when either fails.
std::FILE* open_position(std::FILE* fp, const char* file, const char* logfile, int32_t& offset) {
    offset = read_position(logfile);
    if (offset < 0 || (offset > 0 && std::fseek(fp, offset, SEEK_SET) != 0)) {
        std::fprintf(stderr, "position file %s holds the offset %d, which %s cannot resume at; both files stay\n",
                     logfile, offset, file);
        return nullptr;
    }
    std::FILE* lf = std::fopen(logfile, "r+b");
    if (!lf && errno == ENOENT) lf = std::fopen(logfile, "w+b");
    if (!lf) report_open_error(logfile, errno);
    return lf;
}

// Reads one archive file into its table in batches: the next rows are read
// while the server stores the previous batch, and the position moves only
// behind a stored batch.
class ArchiveImport {
public:
    ArchiveImport(CBaseConnect* conn, const std::string& table, const char* file, const char* logfile,
                  std::FILE* lf, int32_t offset)
        : conn_(conn), mysql_(dynamic_cast<CMysqlConnect*>(conn)), table_(table), file_(file), logfile_(logfile),
          lf_(lf), offset_(offset) {}

    ImportEnd run(std::FILE* fp);
    // A batch statement was stored for this file.
    bool sent() const { return sent_; }

private:
    bool add(const ArchiveRecord& rec);
    bool send();
    bool finish();
    bool insert_failed();
    ImportEnd stop(ReadStatus status, long at, const char* problem);

    CBaseConnect* conn_;
    CMysqlConnect* mysql_;
    const std::string& table_;
    const char* file_;
    const char* logfile_;
    std::FILE* lf_;
    int32_t offset_;
    bool sent_ = false;
    bool table_known_ = false;
    bool waiting_ = false;  // in_flight_'s statement is with the server
    Batch batch_;           // the rows being read
    Batch in_flight_;       // the rows of the statement the server is storing
};

ImportEnd ArchiveImport::run(std::FILE* fp) {
    ArchiveReader reader(fp, offset_);
    ArchiveRecord rec;
    for (;;) {
        const ReadStatus status = reader.next(rec);
        if (status == ReadStatus::Record && add(rec)) {
            if (batch_.count == kBatchRows && !send()) return ImportEnd::Stopped;
            continue;
        }
        // Whatever ends the reading, the rows read before it are stored first.
        if (batch_.count && !send()) return ImportEnd::Stopped;
        if (!finish()) return ImportEnd::Stopped;
        if (status == ReadStatus::End) return ImportEnd::Finished;
        if (status == ReadStatus::Record) return stop(status, rec.begin, "the stanza is not a well-formed element");
        return stop(status, reader.offset(), describe(status));
    }
}

// Adds a record to the batch; false when its stanza is no element.
bool ArchiveImport::add(const ArchiveRecord& rec) {
    xmlnode x = xmlnode_str(rec.stanza.data(), static_cast<int>(rec.length));
    if (!x) return false;
    batch_.add(x, rec);
    xmlnode_free(x);
    return true;
}

// Sends the rows read so far, once the statement before them is stored.  The
// table is looked for (and made) before the first batch of the file.
bool ArchiveImport::send() {
    if (!finish()) return false;
    if (!table_known_ && !ensure_table(conn_, table_)) return false;
    table_known_ = true;
    const std::string sql = batch_insert_sql(table_, batch_.rows);
    trace(sql);
    if ((mysql_ ? mysql_->SendStatement(sql) : conn_->Insert(sql)) != 0) return insert_failed();
    waiting_ = true;
    in_flight_ = std::move(batch_);
    batch_ = Batch{};
    return true;
}

// Waits for the statement in flight and moves the position behind its rows.
bool ArchiveImport::finish() {
    if (!waiting_) return true;
    waiting_ = false;
    if (mysql_ && mysql_->FinishStatement() != 0) return insert_failed();
    sent_ = true;
    if (!write_position(lf_, in_flight_.end)) {
        std::fprintf(stderr,
                     "can not write position file %s: %s; the last %d rows of %s may be stored again by the next run\n",
                     logfile_, std::strerror(errno), in_flight_.count, file_);
        return false;
    }
    offset_ = static_cast<int32_t>(in_flight_.end);
    return true;
}

bool ArchiveImport::insert_failed() {
    std::fprintf(stderr, "insert into %s failed: %s; %s stays for the next run at offset %ld\n", table_.c_str(),
                 last_error(conn_).c_str(), file_, static_cast<long>(offset_));
    return false;
}

// A record the import cannot read past: the file stays for the next run.  A
// file that ends inside a record is most likely still being written.
ImportEnd ArchiveImport::stop(ReadStatus status, long at, const char* problem) {
    std::fprintf(stderr, "record at offset %ld of %s: %s; the file stays for the next run\n", at, file_, problem);
    return status == ReadStatus::Truncated ? ImportEnd::Truncated : ImportEnd::Stopped;
}

// Removes an imported archive, then its position file: a leftover archive with
// its position is resumed, never read again from the start.  False when the
// archive stays.
bool remove_imported(const char* file, const char* logfile) {
    if (std::remove(file) != 0) {
        std::fprintf(stderr, "can not delete %s: %s\n", file, std::strerror(errno));
        note_failure();
        return false;
    }
    if (std::remove(logfile) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "can not delete %s: %s\n", logfile, std::strerror(errno));
        note_failure();
    }
    return true;
}

// Notes the table in t_table_name.
void note_table(CBaseConnect* conn, const std::string& table) {
    std::string sql = "insert into t_table_name(TableName,Cdate) value('" + table + "',now())";
    if (run_insert(conn, sql) == 0) return;
    std::fprintf(stderr, "%s failed: %s\n", sql.c_str(), last_error(conn).c_str());
    note_failure();
}

}  // namespace

int msg_restore(const char* file, const char* history_msg_table, const char* logfile) {
    const std::string table = history_msg_table;
    std::FILE* fp = open_archive(file);
    if (!fp) return import_failed();
    int32_t offset = 0;
    std::FILE* lf = open_position(fp, file, logfile, offset);
    if (!lf) {
        std::fclose(fp);
        return import_failed();
    }

    create_user_hashtable();

    CDBConnectPool* msgs = g_pimport ? g_pimport->pMsgDbConnectPool : nullptr;
    CBaseConnect* conn = msgs ? msgs->GetConnect() : nullptr;
    if (!conn) {
        std::fprintf(stderr, "connect mysql error!\n");
        std::fclose(fp);
        std::fclose(lf);
        return import_failed();
    }
    std::fprintf(stderr, "put msg from %s to ===> %s\n", file, table.c_str());

    ArchiveImport import(conn, table, file, logfile, lf, offset);
    const ImportEnd end = import.run(fp);
    std::fclose(fp);
    std::fclose(lf);
    if (end == ImportEnd::Stopped) note_failure();
    const bool done = end == ImportEnd::Finished && remove_imported(file, logfile);
    if (done && import.sent()) note_table(conn, table);
    msgs->ReleaseConnect(conn);
    if (!done) return -1;
    update_user_vcard();
    return 0;
}

void do_trans_data(const char* path) {
    std::string folder = safe_string(path);
    if (folder.size() > kPathMax) {
        std::fprintf(stderr, "archive folder path longer than %zu characters: %s\n", kPathMax, folder.c_str());
        note_failure();
        return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        std::fprintf(stderr, "can not open the archive folder %s: %s\n", folder.c_str(), std::strerror(errno));
        note_failure();
        return;
    }
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (!std::strstr(name, "msg")) continue;
        const char* dash = std::strchr(name, '-');
        if (!dash || !dash[1]) {
            std::fprintf(stderr, "skip %s/%s: no suffix after a \"-\" in the name\n", folder.c_str(), name);
            continue;
        }
        std::string suffix = dash + 1;
        std::string table = "msg_" + suffix;
        std::string logfile = folder + "/log-" + suffix;
        std::string file = folder + "/" + name;
        if (!safe_table_suffix(suffix)) {
            std::fprintf(stderr, "skip %s: the table name %s is not letters, digits and \"_\"\n", file.c_str(),
                         table.c_str());
            note_failure();
            continue;
        }
        if (file.size() > kPathMax || logfile.size() > kPathMax) {
            std::fprintf(stderr, "skip %s: path longer than %zu characters\n", file.c_str(), kPathMax);
            note_failure();
            continue;
        }
        msg_restore(file.c_str(), table.c_str(), logfile.c_str());
    }
    closedir(dir);
}
