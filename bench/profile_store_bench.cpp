// Account and profile store benchmark: requests per second through didazura
// (libledgra.so, one request in flight on one Unix-socket client), each with
// its baseline measured in the same run: the raw client running the same
// statements on one TCP connection, one statement after another.
//   (a) directory search, first page (count + page) over N users;
//   (b) directory search, a later page (page only);
//   (c) vCard get (card select, counter select, department select and the
//       owner's own department row);
//   (d) vCard set (counter, user check, profile update, organisation counter,
//       signature history).
// Usage: profile_store_bench [USERS [SECONDS]]   (defaults 100000 and 3)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "ledgra_bench.h"

#include <algorithm>
#include <functional>

namespace {

using ledgra_bench::Client;
using ledgra_bench::Databases;
using ledgra_bench::Didazura;
using ledgra_bench::run;
using Clock = std::chrono::steady_clock;

// The organisation: enterprise 10 (acme.test) with 50 departments and `users`
// users user1@acme.test ... userN@acme.test.
void populate(const Databases &db, int users) {
    MYSQL *m = db.connect(db.name("orb5"));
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
    Databases db("_profile_bench");
    std::printf("populating %d users...\n", users);
    populate(db, users);
    Didazura d(db, 5);
    Client client(d.socket());
    MYSQL *orb = db.connect(db.name("orb5"));
    MYSQL *qdb = db.connect(db.name("quillondb"));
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
            [&](long) { client.call_result(search("0")); },
            [&](long) {
                run(orb, count_sql);
                run(orb, page_sql + "0,20");
            });

    // (b) a later page: no count.
    compare("(b) directory search, second page of 20 without totalnum", seconds,
            [&](long) { client.call_result(search("20")); }, [&](long) { run(orb, page_sql + "20,20"); });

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
    // The department select, by a JID condition: the module's LIKE, then the
    // owner's own row.
    auto dept_sql = [](const std::string &condition) {
        return "select d.Name from t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e "
               "where a.AccountID = b.AccountID and c.PID =a.PID and d.ID = c.DepartmentID  and e.owner_jid = c.JID "
               "and " + condition;
    };
    compare(
        "(c) vCard get", seconds,
        [&](long i) {
            client.call_result("<xdb type='get' to='" + jid_of(i, users) + "' from='sm' ns='vcard-temp' id='g'/>");
        },
        [&](long i) {
            std::string jid = jid_of(i, users);
            run(orb, card_sql(jid));
            run(orb, "select vcard_version from t_syn_vcard_temp where owner_jid = '" + jid + "'");
            run(orb, dept_sql("c.JID like '%" + jid + "%'"));
            run(orb, dept_sql("c.JID = '" + jid + "'"));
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
            client.call_result("<xdb type='set' to='" + jid_of(i, users) + "' from='sm' ns='vcard-temp' id='s'>" +
                               card(i) + "</xdb>");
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
    return 0;
}
