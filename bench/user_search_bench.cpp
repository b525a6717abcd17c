// The console's user search over a large enterprise: the time to build the
// search rows (reading the users through the console's session and computing
// each name's pinyin initials) and the time per keystroke of a search, each with
// its ratio to reading the same users with the raw client in the same run.
//
//   user_search_bench [USERS]     (default 100,000)
//
// Server: QUILLON_TESTDB_DIR (a running db/testdb.sh folder), else one started
// here with db/testdb.sh in a temporary folder.
#include "testdb.h"
#include "uAnsi.h"
#include "uCommon.h"
#include "uConfig.h"
#include "uDBFactory.h"
#include "uDataM.h"
#include "uIMRoot.h"
#include "uUserSelect.h"
#include "win_types.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qt = quillon::testing;

namespace {

constexpr const char* kSuffix = "_kvsearchbench";

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "user_search_bench: %s\n", message.c_str());
    std::exit(1);
}

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of three runs.
double Best(const std::function<void()>& work)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, Seconds(work));
    return best;
}

// Users with Chinese names of a surname and one or two given characters, a few
// with Latin names, in 1,000-row inserts.
void Populate(MYSQL* db, int users)
{
    const QString surnames = QString::fromUtf8("张王李赵刘陈杨黄周吴徐孙胡朱高林何郭马罗");
    const QString given =
        QString::fromUtf8("伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华建国文玉兰红梅");
    std::mt19937 random(20);
    std::string sql;
    for (int i = 0; i < users; ++i) {
        QString name;
        if (i % 20 == 0) {
            name = QString("User%1").arg(i);
        } else {
            name = surnames[int(random() % surnames.size())];
            for (int n = 1 + int(random() % 2); n > 0; --n)
                name += given[int(random() % given.size())];
        }
        if (sql.empty())
            sql = "insert into t_user (AccountID, JID, LoginName, UserName, IsDelete) values ";
        else
            sql += ",";
        sql += "(1, 'u" + std::to_string(i) + "@quillon.local', 'u" + std::to_string(i) + "', '"
            + name.toStdString() + "', 0)";
        if ((i + 1) % 1000 == 0 || i + 1 == users) {
            if (mysql_query(db, sql.c_str()) != 0)
                die(mysql_error(db));
            sql.clear();
        }
    }
}

// The users the picker reads, with the raw client: every row and cell touched.
std::size_t RawRead(MYSQL* db)
{
    if (mysql_query(db, "select PID, UserName, JID from t_user where AccountID = '1' and "
                        "IsDelete = 0") != 0)
        die(mysql_error(db));
    MYSQL_RES* result = mysql_store_result(db);
    std::size_t bytes = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        bytes += lengths[0] + lengths[1] + lengths[2] + (row[1] ? 1 : 0);
    }
    mysql_free_result(result);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    const int users = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (users <= 0)
        die("usage: user_search_bench [USERS]");
    QCoreApplication app(argc, argv);
    if (!std::getenv("QUILLON_SOURCE_DIR"))
        setenv("QUILLON_SOURCE_DIR", QUILLON_SOURCE, 1);
    std::string ownDir;
    if (!std::getenv("QUILLON_TESTDB_DIR")) {
        ownDir = "/tmp/user_search_bench." + std::to_string(getpid());
        if (std::system(("'" QUILLON_SOURCE "/db/testdb.sh' start " + ownDir + " >/dev/null")
                            .c_str())
            != 0)
            die("no database server");
        setenv("QUILLON_TESTDB_DIR", ownDir.c_str(), 1);
    }
    std::string error;
    if (!qt::fresh_databases(kSuffix, &error))
        die(error);
    const std::string orb5 = std::string("orb5") + kSuffix;
    MYSQL* raw = qt::raw_connect(orb5);
    if (!raw)
        die("cannot connect");
    Populate(raw, users);

    // The console: its session on this copy of orb5, in its code page.
    QTemporaryDir folder;
    SetProcessAnsiCodePage(CP_GBK);
    ConsoleFolder = folder.path() + "/QuillonAppServer/";
    const qt::TestDb& server = qt::testdb();
    TConfigDB config;
    config.IP = QString::fromStdString(server.host);
    config.Port = QString::number(server.port);
    config.DBUserName = QString::fromStdString(server.user);
    config.DBPsw = QString::fromStdString(server.password);
    DataModule1 = new TDataModule1;
    IMRoot = new TIMRoot;
    IMRoot->OrgFac->SetDatabaseName(QString::fromStdString(orb5));
    IMRoot->OrgFac->ConfigDB = &config;
    CurAccountID = "1";

    const double rawRead = Best([&] { RawRead(raw); });
    TUserSelect picker;
    const double load = Best([&] { picker.LoadUsers(); });
    const double rows = Best([&] { picker.RebuildRows(); });
    if (!picker.Users || picker.Search.Count() != users + 1)
        die("the picker did not load every user");
    // The first keystroke after the rows were built also orders them by name once.
    const double firstKeystroke =
        Seconds([&] { picker.Search.Search("Bopomofo", "z", DisplayText); });

    // Keystrokes: what an administrator types, a letter at a time.
    const std::vector<QString> keystrokes = {
        "z", "zh", "zha", "zs", "l", "lw", "w", "wf", "u", "us", "user1", "user12",
        QString::fromUtf8("张"), QString::fromUtf8("张伟"), QString::fromUtf8("李"), "x"};
    double worst = 0;
    double total = 0;
    std::size_t found = 0;
    QString worstQuery;
    for (const QString& query : keystrokes) {
        std::size_t lines = 0;
        const double t = Best([&] {
            lines = std::size_t(picker.Search.Search("Bopomofo", query, DisplayText).size());
        });
        found += lines;
        if (t > worst)
            worstQuery = QString("%1 (%2 lines)").arg(query).arg(lines);
        worst = std::max(worst, t);
        total += t;
    }
    const double perKeystroke = total / double(keystrokes.size());

    std::printf("user search over %d members (%zu lines found)\n", users, found);
    std::printf("  raw client read of the users      %9.2f ms\n", rawRead * 1e3);
    std::printf("  console read (LoadUsers)          %9.2f ms  ratio %.2f\n", load * 1e3,
                load / rawRead);
    std::printf("  build the search rows             %9.2f ms  ratio %.2f\n", rows * 1e3,
                rows / rawRead);
    std::printf("  read and build together           %9.2f ms  ratio %.2f\n", (load + rows) * 1e3,
                (load + rows) / rawRead);
    std::printf("  per keystroke: mean               %9.2f ms  ratio %.2f  (frame 16.7 ms)\n",
                perKeystroke * 1e3, perKeystroke / rawRead);
    std::printf("  per keystroke: worst              %9.2f ms  ratio %.2f  %s\n", worst * 1e3,
                worst / rawRead, worstQuery.toUtf8().constData());
    std::printf("  first keystroke after the build   %9.2f ms  ratio %.2f\n", firstKeystroke * 1e3,
                firstKeystroke / rawRead);

    delete IMRoot;
    IMRoot = nullptr;
    delete DataModule1;
    DataModule1 = nullptr;
    mysql_close(raw);
    qt::drop_databases(kSuffix);
    if (!ownDir.empty())
        std::system(("'" QUILLON_SOURCE "/db/testdb.sh' stop " + ownDir + " >/dev/null").c_str());
    return 0;
}
