// Roster store benchmark: whole-roster set and get through didazura
// (libledgra.so, one request in flight on one Unix-socket client), each with
// its baseline measured in the same run: the raw client running the same
// statements on one TCP connection.
//   (a) set of a 500-contact roster (transaction, two deletes, 500 inserts,
//       commit, version raise);
//   (b) get of a 500-contact roster (version, contacts, groups, the contacts'
//       vCard versions in one statement);
//   (c) get at 50, 500 and 5,000 contacts: time per get and per contact, and
//       the growth from one size to the next (10x contacts should cost ~10x).
// Usage: roster_bench [SECONDS [LARGEST]]   (defaults 2 s per figure, 5000)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "ledgra_bench.h"

#include <algorithm>
#include <functional>

namespace {

using ledgra_bench::Databases;
using ledgra_bench::Didazura;
using ledgra_bench::die;
using ledgra_bench::run;
using ledgra_bench::sql_text;
using Clock = std::chrono::steady_clock;

const char *const kOwner = "owner@acme.test";

// The shared client, refusing any answer that is not a result.
class Client {
public:
    explicit Client(const std::string &path) : client_(path) {}
    std::string call(const std::string &packet) {
        std::string line = client_.call(packet);
        if (line.find("type='result'") == std::string::npos) die("not a result: " + line.substr(0, 300));
        return line;
    }

private:
    ledgra_bench::Client client_;
};

std::string contact(int i) { return "c" + std::to_string(i) + "@acme.test"; }

// A contact's element as the client sends it and as it is stored.
std::string item(int i) {
    return "<item jid='" + contact(i) + "' name='Contact " + std::to_string(i) +
           "' subscription='both'><group>Team " + std::to_string(i % 10) + "</group></item>";
}

std::string roster_set(int n) {
    std::string q = "<xdb type='set' to='" + std::string(kOwner) + "' from='sm' ns='jabber:iq:roster' id='s'>"
                    "<query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < n; ++i) q += item(i);
    return q + "</query></xdb>";
}

const std::string kRosterGet =
    "<xdb type='get' to='" + std::string(kOwner) + "' from='sm' ns='jabber:iq:roster' id='g'/>";

// The statements of a set of n contacts, as the module runs them.
void raw_set(MYSQL *im, MYSQL *orb, int n) {
    const std::string owner = kOwner;
    run(im, "START TRANSACTION");
    run(im, "delete from t_syn_roster_item where owner_jid ='" + owner + "'");
    run(im, "delete from t_syn_roster_group where owner_jid ='" + owner + "'");
    for (int i = 0; i < n; ++i)
        run(im, "insert into  t_syn_roster_item  (owner_jid,item_jid ,itemnode ) values ('" + owner + "','" +
                    contact(i) + "','" + sql_text(item(i)) + "')");
    run(im, "COMMIT");
    run(orb, "update t_syn_vcard_temp set roster_version = roster_version+1  where owner_jid ='" + owner + "'");
}

// The statements of a get of n contacts, as the module runs them.
void raw_get(MYSQL *im, MYSQL *orb, int n) {
    const std::string owner = kOwner;
    run(orb, "select roster_version from t_syn_vcard_temp where owner_jid ='" + owner + "'");
    run(im, "select item_jid,item_name,subscription,ask,itemnode from  t_syn_roster_item  where owner_jid ='" + owner +
                "'");
    run(im, "select item_group,item_jid from  t_syn_roster_group  where owner_jid ='" + owner + "'");
    std::string in;
    for (int i = 0; i < n; ++i) in += (i ? ",'" : "'") + contact(i) + "'";
    run(orb, "select owner_jid,vcard_version from t_syn_vcard_temp where owner_jid in ( " + in + ")");
}

// Seconds per call: calls repeated for at least `seconds`, best of three rounds.
double per_call(double seconds, const std::function<void()> &one) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        long n = 0;
        auto t0 = Clock::now();
        double elapsed = 0;
        do {
            one();
            ++n;
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (elapsed < seconds);
        best = std::min(best, elapsed / n);
    }
    return best;
}

void report(const char *what, double through, double baseline) {
    std::printf("%s\n    didazura: %9.3f ms   raw client, same statements: %9.3f ms   ratio %.2f\n", what,
                through * 1e3, baseline * 1e3, through / baseline);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int largest = argc > 2 ? std::max(50, std::atoi(argv[2])) : 5000;
    Databases db("_roster_bench");
    MYSQL *orb = db.connect(db.name("orb5"));
    MYSQL *im = db.connect(db.name("quillondb"));
    // The owner and every contact have a vCard row.
    run(orb, "insert into t_syn_vcard_temp (PID, owner_jid, vcard_version) values (100000, '" + std::string(kOwner) +
                 "', 1)");
    run(orb, "insert into t_syn_vcard_temp (PID, owner_jid, vcard_version) select 1000 + seq, concat('c', seq, "
             "'@acme.test'), seq from seq_0_to_" + std::to_string(largest - 1));

    Didazura d(db, 3);
    Client client(d.socket());
    std::printf("%.2f s per figure, best of three rounds\n\n", seconds);

    const int n = std::min(500, largest);
    const std::string set500 = roster_set(n);
    report(("(a) roster set, " + std::to_string(n) + " contacts").c_str(),
           per_call(seconds, [&] { client.call(set500); }), per_call(seconds, [&] { raw_set(im, orb, n); }));
    client.call(set500);
    report(("(b) roster get, " + std::to_string(n) + " contacts").c_str(),
           per_call(seconds, [&] { client.call(kRosterGet); }), per_call(seconds, [&] { raw_get(im, orb, n); }));

    std::printf("(c) roster get by size\n");
    double previous = 0;
    int previous_size = 0;
    for (int size : {50, 500, 5000}) {
        if (size > largest) break;
        client.call(roster_set(size));
        const std::string answer = client.call(kRosterGet);
        size_t items = 0;
        for (size_t p = answer.find("<item "); p != std::string::npos; p = answer.find("<item ", p + 1)) ++items;
        if (items != static_cast<size_t>(size)) die("get answered " + std::to_string(items) + " contacts");
        double t = per_call(seconds, [&] { client.call(kRosterGet); });
        double base = per_call(seconds, [&] { raw_get(im, orb, size); });
        std::printf("    %5d contacts: didazura %9.3f ms (%6.2f us per contact)   raw %8.3f ms   ratio %.2f", size,
                    t * 1e3, t * 1e6 / size, base * 1e3, t / base);
        if (previous > 0)
            std::printf("   growth x%.1f for x%d contacts", t / previous, size / previous_size);
        std::printf("\n");
        previous = t;
        previous_size = size;
    }

    mysql_close(orb);
    mysql_close(im);
    return 0;
}
