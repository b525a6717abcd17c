// Account and profile store benchmark: each per-user request and the
// directory search through didazura (libledgra.so, one request in flight on
// one Unix-socket client), at a small and at a large organisation, side by
// side with the growth of its cost between them.  Each figure has its
// baseline measured in the same run: the raw client running, one after
// another on one TCP connection, the statements the request needed before
// (the directory search's count and page over the five joined tables, the
// vCard's department looked up with LIKE '%jid%').  It also prints what the
// writers of users pay for the pieces of the searched texts that triggers
// keep: the raw client's statements against the same statements on copies of
// the tables without the triggers.
//   directory search: first page of 20 with totalnum, and a later page;
//   vCard get and set (with a signature); contact details of five JIDs;
//   JID by login name, JID by PID, user name by JID; signature history;
//   roster of 10 contacts with their vCard versions; offline read (nothing
//   waiting); private XML; last logout.
// Usage: profile_store_bench [USERS [SECONDS [SMALL]]]
//   (defaults 100000 users, 2 s per figure, a small organisation of 2000)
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
// users user1@acme.test ... userN@acme.test, each with a signature history
// row, a private element, a last logout and 10 contacts; the users of even
// number have two offline messages waiting.
void populate(const Databases &db, int users) {
    ledgra_bench::add_organisation(db, users, 50);
    MYSQL *m = db.connect(db.name("orb5"));
    const std::string n = std::to_string(users);
    run(m, "insert into t_xms_notice_user (notice_id, user_id, send_state) select 1, 1000 + seq, '1' from seq_1_to_" + n);
    run(m, "analyze table t_user, t_user_info, t_syn_vcard_temp, t_xms_notice_user");
    mysql_close(m);

    MYSQL *q = db.connect(db.name("quillondb"));
    const std::string jid = "concat('user', u.seq, '@acme.test')";
    run(q, "insert into t_syn_user_psign (JID, CreateTime, Content) select " + jid +
               ", '2024-01-01 00:00:00' + interval u.seq second, concat('sign ', u.seq) from seq_1_to_" + n + " u");
    run(q, "insert into t_syn_private (owner_jid, ns, xml) select " + jid +
               ", 'storage:bookmarks', '<storage xmlns=\"storage:bookmarks\"/>' from seq_1_to_" + n + " u");
    run(q, "insert into t_syn_logout (owner_jid, logout_time) select " + jid + ", '1700000000' from seq_1_to_" + n +
               " u");
    run(q, "insert into t_syn_roster_item (owner_jid, item_jid, item_name, subscription, itemnode) select " + jid +
               ", concat('user', 1 + (u.seq * 7 + k.seq * 997) % " + n + ", '@acme.test'), 'c', 'both', "
               "concat('<item jid=\"user', 1 + (u.seq * 7 + k.seq * 997) % " + n +
               ", '@acme.test\" subscription=\"both\"/>') from seq_1_to_" + n + " u, seq_0_to_9 k");
    run(q, "insert into t_syn_offline_msg (owner_jid, from_id, msg_time, xml) select concat('user', 2 * u.seq, "
           "'@acme.test'), 'user1@acme.test', 1700000000 + k.seq, '<message><body>hi</body></message>' from seq_1_to_" +
               std::to_string(users / 2) + " u, seq_0_to_1 k");
    run(q, "analyze table t_syn_user_psign, t_syn_private, t_syn_logout, t_syn_roster_item, t_syn_offline_msg");
    mysql_close(q);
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

// One request: its packet for the i-th call, and the statements it needed
// before, for the raw client.
struct Request {
    const char *what;
    std::function<std::string(long)> packet;
    std::function<void(long)> raw;
};

struct Figure {
    double through = 0, baseline = 0;
};

// Best of three interleaved rounds of each side, so that neither pays alone
// for a cold cache.
Figure compare(double seconds, const std::function<void(long)> &through, const std::function<void(long)> &baseline) {
    Figure f;
    for (int round = 0; round < 3; ++round) {
        f.through = std::max(f.through, rate(seconds, through));
        f.baseline = std::max(f.baseline, rate(seconds, baseline));
    }
    return f;
}

const char *const kTables = "t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e";

// The old search filter over the five joined tables.
std::string search_filter(const std::string &name) {
    return "where  b.Domain ='acme.test'and a.AccountID = b.AccountID and c.PID =a.PID and ( (c.UserName like  '%" +
           name + "%' or c.JID like '%" + name + "@acme.test%' or c.LoginName like  '%" + name +
           "%') or  a.NickName like '%" + name + "%' or  e.p_sign like '%" + name + "%' or  a.Title like '%" + name +
           "%' or  a.TitleDesc like '%" + name + "%' or  a.Email like '%" + name +
           "%') and  d.ID = c.DepartmentID  and e.owner_jid = c.JID and e.PID = c.PID ";
}

const char *const kSearchName = "user12";

// The old search statements: its page from startno (without the limit's
// numbers) and its count.
std::string old_page_sql(const std::string &name) {
    return std::string("select c.LoginName,c.UserName,c.JID,a.NickName,a.Email,a.Title,b.AccountName,b.Domain,d.Name,"
                       "e.gender,e.p_sign from ") +
           kTables + " " + search_filter(name) + " order by c.UserName limit ";
}

std::string old_count_sql(const std::string &name) {
    return std::string("select count(*) as totalnum from ") + kTables + " " + search_filter(name);
}

std::string card_sql(const std::string &jid) {
    return "select d.LoginName,d.UserName,a.Title,a.TitleDesc,a.NickName,a.Country,e.Province,e.City,a.District,"
           "a.Addr,a.Tel,a.TelExt,a.Mobile,a.Fax,a.Email,a.Memo,a.BirthDay,a.Addr,a.MobileExt,b.given,b.family,"
           "b.Person_url,b.role,b.gender,c.HomeUrl,b.work_pcode,b.org_unit,b.p_sign,b.person_street,"
           "b.person_region, \t\t\t\t\t\t\t  b.person_localcity,b.person_pcode,b.person_country,b.person_voice,"
           "b.person_fax,b.person_cell,b.vcard_photo_id,c.AccountName,e.Addr as EntAddr,c.HomeUrl from "
           "t_user_info a,t_syn_vcard_temp b,t_enterprise c,t_user d,t_enterprise_info e where b.owner_jid ='" +
           jid + "' and b.PID = a.PID and c.AccountID = a.AccountID and d.PID = b.PID and d.PID = a.PID and "
           "e.AccountID = a.AccountID";
}

// The department select by a JID condition.
std::string dept_sql(const std::string &condition) {
    return "select d.Name from t_user_info a,t_enterprise b,t_user c,t_enterprise_dept d ,t_syn_vcard_temp e "
           "where a.AccountID = b.AccountID and c.PID =a.PID and d.ID = c.DepartmentID  and e.owner_jid = c.JID "
           "and " + condition;
}

std::string card_set(long i) {
    std::string v = std::to_string(i);
    return "<vCard ver='" + v + "'><FN>Name " + v + "</FN><NICKNAME>n" + v + "</NICKNAME><ORG><PSIGN>sign " + v +
           "</PSIGN></ORG><TEL><WORK/><VOICE/><NUMBER>" + v + "</NUMBER></TEL></vCard>";
}

// Every request measured, over an organisation of `users`.
std::vector<Request> requests(int users, MYSQL *orb, MYSQL *qdb) {
    auto number = [users](long i) { return 1 + (i * 7919) % users; };
    auto jid = [number](long i) { return "user" + std::to_string(number(i)) + "@acme.test"; };
    // Users of odd number have no offline message waiting.
    auto idle_jid = [users](long i) { return "user" + std::to_string(1 + 2 * ((i * 7919) % (users / 2))) + "@acme.test"; };
    auto get = [](const std::string &to, const char *ns, const std::string &body = "") {
        return "<xdb type='get' to='" + to + "' from='sm' ns='" + ns + "' id='g'>" + body + "</xdb>";
    };
    const std::string name = kSearchName;
    const std::string page_sql = old_page_sql(name);
    const std::string count_sql = old_count_sql(name);
    auto search = [get, name](const char *startno) {
        return get("user1@acme.test", "jabber:iq:search",
                   std::string("<query startno='") + startno + "' requestnum='20'><domain>acme.test</domain><name>" +
                       name + "</name></query>");
    };
    auto five = [jid](long i) {
        std::vector<std::string> v;
        for (long k = 0; k < 5; ++k) v.push_back(jid(i * 5 + k));
        return v;
    };
    return {
        {"directory search, first page of 20 with totalnum", [=](long) { return search("0"); },
         [=](long) {
             run(orb, count_sql);
             run(orb, page_sql + "0,20");
         }},
        {"directory search, second page of 20", [=](long) { return search("20"); },
         [=](long) { run(orb, page_sql + "20,20"); }},
        {"vCard get", [=](long i) { return get(jid(i), "vcard-temp"); },
         [=](long i) {
             const std::string j = jid(i);
             run(orb, card_sql(j));
             run(orb, "select vcard_version from t_syn_vcard_temp where owner_jid = '" + j + "'");
             run(orb, dept_sql("c.JID like '%" + j + "%'"));
             run(orb, dept_sql("c.JID = '" + j + "'"));
         }},
        {"vCard set with a signature",
         [=](long i) {
             return "<xdb type='set' to='" + jid(i) + "' from='sm' ns='vcard-temp' id='s'>" + card_set(i) + "</xdb>";
         },
         [=](long i) {
             // Texts other than the request's for the same i, so that each
             // side changes what the other wrote.
             const std::string j = jid(i), v = std::to_string(i) + ".";
             run(orb, "update t_syn_vcard_temp set vcard_version = vcard_version+1  where owner_jid ='" + j + "'");
             run(orb, "select PID from t_user where JID = '" + j + "'");
             run(orb, "update t_user_info a,t_syn_vcard_temp b,t_user c set c.UserName = 'Name " + v +
                          "',a.NickName = 'n" + v + "',b.p_sign = 'sign " + v + "',a.Tel = '" + v +
                          "',b.Vcard_version = '" + std::to_string(i) + "'  where b.owner_jid  ='" + j +
                          "' and  a.PID = b.PID and c.PID = b.PID");
             run(orb, "update t_enterprise set OrganizeVersion = OrganizeVersion + 1");
             run(qdb, "insert into t_syn_user_psign ( JID,CreateTime,Content) values ('" + j +
                          "','2024-01-01 00:00:00','sign " + v + "')");
         }},
        {"contact details of 5 JIDs",
         [=](long i) {
             std::string items;
             for (const std::string &j : five(i)) items += "<item>" + j + "</item>";
             return get("user1@acme.test", "vcard-temp:contactdetails", "<vCard group='list'>" + items + "</vCard>");
         },
         [=](long i) {
             std::string list;
             for (const std::string &j : five(i)) list += (list.empty() ? "\"" : ",\"") + j + "\"";
             run(orb, "select a.Tel,a.Mobile,a.Fax,a.Email,b.JID from t_user_info a,t_user b where a.PID = b.PID "
                      "and b.JID in (" + list + ")");
         }},
        {"JID by login name",
         [=](long i) {
             return get("user1@acme.test", "jabber:iq:search:jid",
                        "<search loginname='user" + std::to_string(number(i)) + "'/>");
         },
         [=](long i) { run(orb, "select jid from t_user where loginname = 'user" + std::to_string(number(i)) + "'"); }},
        {"JID by PID",
         [=](long i) { return get(std::to_string(1000 + number(i)) + "@acme.test", "jabber:iq:jid"); },
         [=](long i) { run(orb, "select JID from t_user where PID = '" + std::to_string(1000 + number(i)) + "'"); }},
        {"user name by JID",
         [=](long i) { return get("user1@acme.test", "get:jid:username", "<temp jid='" + jid(i) + "'/>"); },
         [=](long i) { run(orb, "select UserName from t_user where JID = '" + jid(i) + "'"); }},
        {"signature history, first 10",
         [=](long i) { return get(jid(i), "vcard-psign", "<psign jid='" + jid(i) + "'/>"); },
         [=](long i) {
             run(qdb, "select CreateTime,Content from   t_syn_user_psign where jid = '" + jid(i) +
                          "' order by CreateTime DESC limit 0,10");
         }},
        {"roster of 10 contacts with vCard versions", [=](long i) { return get(jid(i), "jabber:iq:roster"); },
         [=](long i) {
             const std::string j = jid(i);
             run(orb, "select roster_version from t_syn_vcard_temp where owner_jid ='" + j + "'");
             run(qdb, "select item_jid,item_name,subscription,ask,itemnode from  t_syn_roster_item  where owner_jid ='" +
                          j + "'");
             run(qdb, "select item_group,item_jid from  t_syn_roster_group  where owner_jid ='" + j + "'");
             std::string in;
             for (long k = 0; k < 10; ++k)
                 in += (k ? ",'user" : "'user") + std::to_string(1 + (number(i) * 7 + k * 997) % users) + "@acme.test'";
             run(orb, "select owner_jid,vcard_version from t_syn_vcard_temp where owner_jid in ( " + in + ")");
         }},
        {"offline read, nothing waiting", [=](long i) { return get(idle_jid(i), "jabber:x:offline"); },
         [=](long i) {
             const std::string j = idle_jid(i);
             run(qdb, "select msg_index,msg_time,xml from t_syn_offline_msg where owner_jid = '" + j +
                          "'  ORDER BY msg_index");
             run(orb, "select count(*) from t_user,t_xms_notice_user where t_user.PID=t_xms_notice_user.user_id and "
                      "t_user.JID='" + j + "' and t_xms_notice_user.send_state='0' ");
             run(orb, "select count(*) from t_user,t_xms_voter_send where t_user.PID=t_xms_voter_send.pid and "
                      "t_user.JID='" + j + "' and t_xms_voter_send.send_state='0' ");
             run(orb, "select t_xms_msg_user.id as xml_id from t_user,t_xms_msg_user where "
                      "t_user.PID=t_xms_msg_user.user_id and t_user.JID='" + j + "' and t_xms_msg_user.send_state='0' ");
         }},
        {"private XML get",
         [=](long i) { return get(jid(i), "jabber:iq:private", "<query xmlns='storage:bookmarks'/>"); },
         [=](long i) {
             run(qdb, "select xml from t_syn_private where owner_jid = '" + jid(i) + "' and ns='storage:bookmarks'");
         }},
        {"last logout get", [=](long i) { return get(jid(i), "jabber:iq:last"); },
         [=](long i) { run(qdb, "select logout_time from t_syn_logout where owner_jid ='" + jid(i) + "'"); }},
    };
}

// The figures over one organisation: every request's, and every writer's.
struct Measured {
    std::vector<Figure> requests, writers;
};

// A writer of users: its statements on the given tables (user, profile,
// vCard), for the i-th call.
struct Writer {
    const char *what;
    std::function<std::vector<std::string>(long, const char *, const char *, const char *)> statements;
};

// Writers of the users of an organisation of `users`, each call on another
// user (new PIDs from 10,000,000 up for the new users).
std::vector<Writer> writers(int users) {
    return {
        {"new user (user, profile and vCard rows)",
         [](long i, const char *user, const char *info, const char *card) {
             const std::string n = std::to_string(10000000 + i);
             return std::vector<std::string>{
                 std::string("insert into ") + user + " (PID, AccountID, JID, LoginName, UserName, Password, "
                 "IMPassword, DepartmentID) values (" + n + ", 10, 'new" + n + "@acme.test', 'new" + n + "', 'New " +
                     n + "', 'pw', 'pw', 100)",
                 std::string("insert into ") + info + " (PID, AccountID, NickName, Email, Title) values (" + n +
                     ", 10, 'nick" + n + "', 'new" + n + "@mail.test', 'Engineer')",
                 std::string("insert into ") + card + " (PID, owner_jid, gender, p_sign) values (" + n + ", 'new" +
                     n + "@acme.test', 'M', 'sign " + n + "')"};
         }},
        {"signature and nickname change",
         [users](long i, const char *, const char *info, const char *card) {
             const std::string pid = std::to_string(1000 + 1 + (i * 7919) % users), v = std::to_string(i);
             return std::vector<std::string>{
                 std::string("update ") + card + " set p_sign = 'signed " + v + "' where PID = " + pid,
                 std::string("update ") + info + " set NickName = 'nick " + v + "' where PID = " + pid};
         }},
    };
}

Measured measure(int users, double seconds) {
    Databases db("_profile_bench");
    std::printf("populating %d users...\n", users);
    std::fflush(stdout);
    populate(db, users);
    Didazura d(db, 5);
    Client client(d.socket());
    MYSQL *orb = db.connect(db.name("orb5"));
    MYSQL *qdb = db.connect(db.name("quillondb"));
    Measured m;
    for (const Request &r : requests(users, orb, qdb)) {
        auto packet = r.packet;
        m.requests.push_back(compare(seconds, [&](long i) { client.call_result(packet(i)); }, r.raw));
    }
    // The same tables without the triggers, with the same rows.
    for (const char *t : {"t_user", "t_user_info", "t_syn_vcard_temp"}) {
        run(orb, std::string("create table bare_") + t + " like " + t);
        run(orb, std::string("insert into bare_") + t + " select * from " + t);
    }
    long next = 0, bare_next = 0;  // each call on a user of its own
    for (const Writer &w : writers(users)) {
        auto statements = w.statements;
        m.writers.push_back(compare(
            seconds,
            [&, statements](long) {
                for (const std::string &sql : statements(next++, "t_user", "t_user_info", "t_syn_vcard_temp"))
                    run(orb, sql);
            },
            [&, statements](long) {
                for (const std::string &sql :
                     statements(bare_next++, "bare_t_user", "bare_t_user_info", "bare_t_syn_vcard_temp"))
                    run(orb, sql);
            }));
    }
    mysql_close(orb);
    mysql_close(qdb);
    return m;
}

}  // namespace

int main(int argc, char **argv) {
    int users = argc > 1 ? std::atoi(argv[1]) : 100000;
    double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    int small = argc > 3 ? std::atoi(argv[3]) : 2000;
    users = std::max(users, 100);
    small = std::clamp(small, 100, users);
    const Measured small_org = measure(small, seconds), large_org = measure(users, seconds);
    const std::vector<Figure> &a = small_org.requests, &b = large_org.requests;
    std::printf("\nrequests/s through didazura at %d and %d users, the cost's growth between them, and the ratio to\n"
                "the raw client running the statements each request needed before (same run); %.1f s per figure\n\n",
                small, users, seconds);
    std::printf("%-46s %10d %10d %8s %10d %10d\n", "request", small, users, "growth", small, users);
    MYSQL *none = nullptr;
    const std::vector<Request> names = requests(users, none, none);
    for (std::size_t i = 0; i < names.size(); ++i)
        std::printf("%-46s %10.1f %10.1f %7.2fx %10.3f %10.3f\n", names[i].what, a[i].through, b[i].through,
                    a[i].through / b[i].through, a[i].through / a[i].baseline, b[i].through / b[i].baseline);
    std::printf("\nwriters of users while the directory search's pieces are kept: the raw client's statements per\n"
                "second, and their ratio to the same statements on the tables without the triggers (same run)\n\n");
    const std::vector<Writer> writer_names = writers(users);
    for (std::size_t i = 0; i < writer_names.size(); ++i) {
        const Figure &s = small_org.writers[i], &l = large_org.writers[i];
        std::printf("%-46s %10.1f %10.1f %7.2fx %10.3f %10.3f\n", writer_names[i].what, s.through, l.through,
                    s.through / l.through, s.through / s.baseline, l.through / l.baseline);
    }
    return 0;
}
