// System-information benchmark: "jabber:iq:getsysinfo" requests per second
// through didazura with libledgra.so (one Unix-socket client, one request in
// flight), with p50 and p99 latencies, against the raw client running the
// module's SELECT on one TCP connection in the same run.
// Usage: sysinfo_bench [REQUESTS]   (default 20000)
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "ledgra_bench.h"

#include <algorithm>
#include <functional>

namespace {

using ledgra_bench::Client;
using ledgra_bench::Databases;
using ledgra_bench::Didazura;
using ledgra_bench::die;
using ledgra_bench::run;
using Clock = std::chrono::steady_clock;

struct Figures {
    double per_second, p50_us, p99_us;
};

Figures measure(int count, const std::function<void()> &one) {
    std::vector<double> us;
    us.reserve(count);
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto a = Clock::now();
        one();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(us.begin(), us.end());
    return {count / seconds, us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count < 10) count = 10;
    Databases db("_sysinfo_bench");
    Didazura d(db, 5);
    Client client(d.socket());
    const std::string packet =
        "<xdb type='get' to='bench@quillon.local' from='sm' ns='jabber:iq:getsysinfo' id='b'>"
        "<type>serverversion</type></xdb>";
    std::string first = client.call(packet);  // waits for the module to load
    if (first.find("<data>1.0</data>") == std::string::npos) die("unexpected answer: " + first);
    MYSQL *q = db.connect(db.name("quillondb"));
    const std::string select = "select data from t_sys_im_sysinfo where type = 'serverversion'";

    // Warm both paths, then measure each.
    for (int i = 0; i < 200; ++i) {
        client.call(packet);
        run(q, select);
    }
    Figures through = measure(count, [&] { client.call(packet); });
    Figures raw = measure(count, [&] { run(q, select); });

    std::printf("getsysinfo, %d requests, one in flight\n", count);
    std::printf("  didazura + ledgra : %9.1f requests/s   p50 %7.1f us   p99 %7.1f us\n", through.per_second,
                through.p50_us, through.p99_us);
    std::printf("  raw client SELECT : %9.1f queries/s    p50 %7.1f us   p99 %7.1f us\n", raw.per_second,
                raw.p50_us, raw.p99_us);
    std::printf("  ratio didazura / raw client: %.3f\n", through.per_second / raw.per_second);

    mysql_close(q);
    return 0;
}
