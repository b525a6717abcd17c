// Account and profile store benchmark: requests per second through didazura
// (libledgra.so, one request in flight on one Unix-socket client), each with
// its baseline measured in the same run: the raw client running the same
// statements on one TCP connection, one statement after another.
//   (a) directory search, first page (count + page) over N users;
//   (b) directory search, a later page (page only);
//   (c) vCard get (card select, department select, counter select);
//   (d) vCard set (counter, user check, profile update, organisation counter,
//       signature history).
// Usage: profile_store_bench [USERS [SECONDS]]   (defaults 100000 and 3)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include <mysql.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const kSuffix = "_profile_bench";

struct Server {
    std::string dir;
    bool own = false;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user = "quillon", password = "quillon";
};

std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

std::string source_dir() {
    const char *src = std::getenv("QUILLON_SOURCE_DIR");
    return src ? src : QUILLON_SOURCE;
}

bool start_db(Server &s) {
    if (const char *d = std::getenv("QUILLON_TESTDB_DIR")) s.dir = d;
    if (s.dir.empty() || first_line(s.dir + "/port").empty()) {
        s.dir = "/tmp/profile_store_bench." + std::to_string(getpid());
        s.own = true;
        std::string cmd = source_dir() + "/db/testdb.sh start " + s.dir + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) return false;
    }
    s.port = std::atoi(first_line(s.dir + "/port").c_str());
    return s.port > 0;
}

void stop_db(const Server &s) {
    if (s.own) (void)std::system((source_dir() + "/db/testdb.sh stop " + s.dir).c_str());
}

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "profile_store_bench: %s\n", what.c_str());
    std::exit(1);
}

MYSQL *raw(const Server &s, const std::string &db) {
    MYSQL *m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), db.c_str(), s.port, nullptr,
                            CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS))
        die(std::string("connect: ") + mysql_error(m));
    return m;
}

// Runs one statement and reads every row of its result, as the module does.
void run(MYSQL *m, const std::string &sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) die(sql + ": " + mysql_error(m));
    if (MYSQL_RES *r = mysql_store_result(m)) {
        unsigned n = mysql_num_fields(r);
        std::string cell;
        while (MYSQL_ROW row = mysql_fetch_row(r))
            for (unsigned i = 0; i < n; ++i) cell.assign(row[i] ? row[i] : "");
        mysql_free_result(r);
    }
}

// The organisation: enterprise 10 (acme.test) with 50 departments and `users`
// users user1@acme.test ... userN@acme.test.
void populate(const Server &s, int users) {
    std::string cmd = source_dir() + "/db/load.sh --suffix " + kSuffix + " --defaults-file=" + s.dir +
                      "/my.cnf >/dev/null";
    MYSQL *m = raw(s, "");
    run(m, std::string("drop database if exists orb5") + kSuffix);
    run(m, std::string("drop database if exists quillondb") + kSuffix);
    mysql_close(m);
    if (std::system(cmd.c_str()) != 0) die("db/load.sh failed");
    m = raw(s, std::string("orb5") + kSuffix);
    std::string n = std::to_string(users);
    run(m, "insert into t_enterprise (AccountID, AccountName, HomeUrl, Domain, Host, Status) values "
           "(10, 'Acme', 'http://acme.test', 'acme.test', '127.0.0.1', 0)");
    run(m, "insert into t_enterprise_info (AccountID, Province, City, Addr) values (10, 'P', 'C', 'A')");
    run(m, "insert into t_enterprise_dept (ID, AccountID, Name, Mapping, Level) "
           "select 100 + seq, 10, concat('Dept ', seq), concat(100 + seq, ','), 1 from seq_0_to_49");
    run(m, "insert into t_user (PID, AccountID, JID, LoginName, UserName, Password, IMPassword, DepartmentID) "
           "select 1000 + seq, 10, concat('user', seq, '@acme.test'), concat('user', seq), concat('User ', seq), "
           "'pw', 'pw', 100 + seq % 50 from seq_1_to_" + n);
    run(m, "insert into t_user_info (PID, AccountID, NickName, Email, Title, Mobile, Tel) "
           "select 1000 + seq, 10, concat('nick', seq), concat('user', seq, '@mail.test'), 'Engineer', "
           "concat('139', seq), '0571' from seq_1_to_" + n);
    run(m, "insert into t_syn_vcard_temp (PID, owner_jid, gender, p_sign) "
           "select 1000 + seq, concat('user', seq, '@acme.test'), 'M', concat('sign ', seq) from seq_1_to_" + n);
    mysql_close(m);
}

// didazura with the storage module on the benchmark databases.
struct Didazura {
    pid_t pid = -1;
    std::string dir, socket;

    void start(const Server &s) {
        dir = "/tmp/profile_store_bench_srv." + std::to_string(getpid());
        (void)std::system(("mkdir -p " + dir).c_str());
        socket = dir + "/didazura.sock";
        auto block = [&](const char *name, const std::string &db) {
            return std::string("<") + name + "><ip>" + s.host + "</ip><port>" + std::to_string(s.port) +
                   "</port><user>" + s.user + "</user><pass>" + s.password + "</pass><database>" + db +
                   "</database><connnect>5</connnect></" + name + ">";
        };
        std::ofstream cfg(dir + "/config.xml");
        cfg << "<jabber><xdb id='xdb'><load><ledgra>" << LEDGRA_SO << "</ledgra></load>"
            << "<ledgra xmlns='jabber:config:ledgra'>" << block("orbdb", std::string("orb5") + kSuffix)
            << block("quillondb", std::string("quillondb") + kSuffix) << "</ledgra></xdb></jabber>\n";
        cfg.close();
        std::string prog = DIDAZURA, conf = dir + "/config.xml";
        std::vector<char *> argv = {prog.data(), const_cast<char *>("--config"), conf.data(),
                                    const_cast<char *>("--socket"), socket.data(), nullptr};
        if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) die("cannot start didazura");
        for (int i = 0; i < 400; ++i) {
            if (access(socket.c_str(), F_OK) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        die("didazura does not listen");
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        (void)std::system(("rm -rf " + dir).c_str());
    }
};

// One Unix-socket client: a request out, its answer line back.
class Client {
public:
    explicit Client(const std::string &path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        for (int i = 0; i < 100; ++i) {
            if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        die("cannot connect to " + path);
    }
    ~Client() { ::close(fd_); }

    std::string call(const std::string &packet) {
        std::string out = packet + "\n";
        for (size_t done = 0; done < out.size();) {
            ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
            if (w <= 0) die("write to didazura failed");
            done += static_cast<size_t>(w);
        }
        for (;;) {
            size_t nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                if (line.find("type='result'") == std::string::npos) die("not a result: " + line.substr(0, 300));
                return line;
            }
            char buf[65536];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) die("didazura closed the connection");
            buffered_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffered_;
};

double rate(double seconds, const std::function<void(long)> &one) {
    long n = 0;
    auto t0 = Clock::now();
    double elapsed = 0;
    do {
        one(n++);
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (elapsed < seconds);
    return n / elapsed;
}

// The statements of one search, as the module builds them.
std::string search_filter(const std::string &name) {
    return "where  b.Domain ='acme.test'and a.AccountID = b.AccountID and c.PID =a.PID and ( (c.UserName like  '%" +
           name + "%' or c.JID like '%" + name + "@acme.test%' or c.LoginName like  '%" + name +
           "%') or  a.NickName like '%" + name + "%' or  e.p_sign like '%" + name + "%' or  a.Title like '%" + name +
           "%' or  a.TitleDesc like '%" + name + "%' or  a.Email like '%" + name +
           "%') and  d.ID = c.DepartmentID  and e.owner_jid = c.JID and e.PID = c.PID ";
}
const char *const kTables = "t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e";

std::string jid_of(long i, int users) { return "user" + std::to_string(1 + (i * 7919) % users) + "@acme.test"; }

void report(const char *what, double through, double baseline) {
    std::printf("%s\n    didazura: %8.1f requests/s   raw client, same statements: %8.1f/s   ratio %.3f\n", what,
                through, baseline, through / baseline);
}

// Best of three interleaved rounds of each side, so that neither pays alone
// for a cold cache.
void compare(const char *what, double seconds, const std::function<void(long)> &through,
             const std::function<void(long)> &baseline) {
    double a = 0, b = 0;
    for (int round = 0; round < 3; ++round) {
        a = std::max(a, rate(seconds, through));
        b = std::max(b, rate(seconds, baseline));
    }
    report(what, a, b);
}


}  // namespace

int main(int argc, char **argv) {
    int users = argc > 1 ? std::atoi(argv[1]) : 100000;
    double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    if (users < 100) users = 100;
    Server s;
    if (!start_db(s)) die("no database server");
    std::printf("populating %d users...\n", users);
    populate(s, users);
    Didazura d;
    d.start(s);
    Client client(d.socket);
    MYSQL *orb = raw(s, std::string("orb5") + kSuffix);
    MYSQL *qdb = raw(s, std::string("quillondb") + kSuffix);
    const std::string name = "user12";
    std::printf("%d users, search text \"%s\", %.1f s per figure\n\n", users, name.c_str(), seconds);

    // (a) first page: count and page.
    std::string filter = search_filter(name);
    std::string page_sql = std::string("select c.LoginName,c.UserName,c.JID,a.NickName,a.Email,a.Title,b.AccountName,"
                                       "b.Domain,d.Name,e.gender,e.p_sign from ") +
                           kTables + " " + filter + " order by c.UserName limit ";
    std::string count_sql = std::string("select count(*) as totalnum from ") + kTables + " " + filter;
    auto search = [&](const char *startno) {
        return std::string("<xdb type='get' to='user1@acme.test' from='sm' ns='jabber:iq:search' id='s'>"
                           "<query startno='") +
               startno + "' requestnum='20'><domain>acme.test</domain><name>" + name + "</name></query></xdb>";
    };
    compare("(a) directory search, first page of 20 with totalnum", seconds,
            [&](long) { client.call(search("0")); },
            [&](long) {
                run(orb, count_sql);
                run(orb, page_sql + "0,20");
            });

    // (b) a later page: no count.
    compare("(b) directory search, second page of 20 without totalnum", seconds,
            [&](long) { client.call(search("20")); }, [&](long) { run(orb, page_sql + "20,20"); });

    // (c) vCard get.
    auto card_sql = [](const std::string &jid) {
        return "select d.LoginName,d.UserName,a.Title,a.TitleDesc,a.NickName,a.Country,e.Province,e.City,a.District,"
               "a.Addr,a.Tel,a.TelExt,a.Mobile,a.Fax,a.Email,a.Memo,a.BirthDay,a.Addr,a.MobileExt,b.given,b.family,"
               "b.Person_url,b.role,b.gender,c.HomeUrl,b.work_pcode,b.org_unit,b.p_sign,b.person_street,"
               "b.person_region, \t\t\t\t\t\t\t  b.person_localcity,b.person_pcode,b.person_country,b.person_voice,"
               "b.person_fax,b.person_cell,b.vcard_photo_id,c.AccountName,e.Addr as EntAddr,c.HomeUrl from "
               "t_user_info a,t_syn_vcard_temp b,t_enterprise c,t_user d,t_enterprise_info e where b.owner_jid ='" +
               jid + "' and b.PID = a.PID and c.AccountID = a.AccountID and d.PID = b.PID and d.PID = a.PID and "
               "e.AccountID = a.AccountID";
    };
    auto dept_sql = [](const std::string &jid) {
        return "select d.Name from t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e "
               "where a.AccountID = b.AccountID and c.PID =a.PID and d.ID = c.DepartmentID  and e.owner_jid = c.JID "
               "and c.JID like '%" + jid + "%'";
    };
    compare(
        "(c) vCard get", seconds,
        [&](long i) { client.call("<xdb type='get' to='" + jid_of(i, users) + "' from='sm' ns='vcard-temp' id='g'/>"); },
        [&](long i) {
        std::string jid = jid_of(i, users);
        run(orb, card_sql(jid));
        run(orb, "select vcard_version from t_syn_vcard_temp where owner_jid = '" + jid + "'");
            run(orb, dept_sql(jid));
        });

    // (d) vCard set with a name, a nickname, a work number and a signature.
    auto card = [](long i) {
        std::string v = std::to_string(i);
        return "<vCard ver='" + v + "'><FN>Name " + v + "</FN><NICKNAME>n" + v +
               "</NICKNAME><ORG><PSIGN>sign " + v + "</PSIGN></ORG><TEL><WORK/><VOICE/><NUMBER>" + v +
               "</NUMBER></TEL></vCard>";
    };
    compare(
        "(d) vCard set (with a signature)", seconds,
        [&](long i) {
            client.call("<xdb type='set' to='" + jid_of(i, users) + "' from='sm' ns='vcard-temp' id='s'>" + card(i) +
                        "</xdb>");
        },
        [&](long i) {
        std::string jid = jid_of(i, users), v = std::to_string(i);
        run(orb, "update t_syn_vcard_temp set vcard_version = vcard_version+1  where owner_jid ='" + jid + "'");
        run(orb, "select PID from t_user where JID = '" + jid + "'");
        run(orb, "update t_user_info a,t_syn_vcard_temp b,t_user c set c.UserName = 'Name " + v +
                     "',a.NickName = 'n" + v + "',b.p_sign = 'sign " + v + "',a.Tel = '" + v +
                     "',b.Vcard_version = '" + v + "'  where b.owner_jid  ='" + jid +
                     "' and  a.PID = b.PID and c.PID = b.PID");
        run(orb, "update t_enterprise set OrganizeVersion = OrganizeVersion + 1");
        run(qdb, "insert into t_syn_user_psign ( JID,CreateTime,Content) values ('" + jid +
                     "','2024-01-01 00:00:00','sign " + v + "')");
        });

    mysql_close(orb);
    mysql_close(qdb);
    d.stop();
    MYSQL *m = raw(s, "");
    run(m, std::string("drop database orb5") + kSuffix);
    run(m, std::string("drop database quillondb") + kSuffix);
    mysql_close(m);
    stop_db(s);
    return 0;
}
