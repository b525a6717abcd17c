// A new password of the account quillon reaches the database blocks of
// config.xml and tarnwick.xml at the suite's start, in each block through
// which a connection as the IM server makes it reaches the suite's server;
// the others, and all else of the files, stay byte for byte as they were, and
// the start names them.  A config.xml that is no XML stops the database's
// install script before any change.
#include "tree_fixture.h"
#include "xml_settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

using namespace suite_test;

namespace {

class DbblocksTree : public Tree {
protected:
    Result install_script() {
        return sh("cd " + shell_quoted(mysql("")) + " && QUILLON_SCM_DIR=" + shell_quoted(root_ + "/scm") +
                  " sh ./mysql_installservice.sh");
    }
    // The IM server's blocks in `config` took the password `taken`, no account
    // is pending any more, and the IM server serves from them.
    void im_follows(const std::string &config, const std::string &taken) {
        for (const char *block : {"xdb/ledgra/orbdb/pass", "xdb/ledgra/quillondb/pass"})
            EXPECT_EQ(server_reads(config, block), taken) << block;
        EXPECT_FALSE(fs::exists(mysql("accounts.pending")));
        Result served = xdb("<xdb type='get' to='someone@localhost' from='test' ns='vcard-temp' id='1'/>");
        EXPECT_NE(served.out.find("result"), std::string::npos) << served.out;
    }
};

// The part of `text` from the first `open` to the end of the first `close` after it.
std::string between(const std::string &text, const std::string &open, const std::string &close) {
    const std::size_t from = text.find(open), to = text.find(close, from);
    return from == std::string::npos || to == std::string::npos ? "" : text.substr(from, to + close.size() - from);
}

// The blocks of the IM server in place of the shipped ones: @ORB@ and
// @STORE@ for the addresses.
const char *const kImBlocks = R"(<orbdb>
        <!-- <ip>198.51.100.7</ip> -->
        @ORB@
        <port>1</port>
        <user>quillon</user>
        <pass>kept-orbdb</pass>
        <database>orb5</database>
      </orbdb>
      <!-- The IM store, here. -->
      <quillondb>
        @STORE@
        <port>1</port>
        <user>quillon</user>
        <pass>kept-quillondb</pass>
        <database>quillondb</database>
        <connnect>5</connnect>
      </quillondb>)";

// The importer's blocks, @MSG@ and @USER@ for the addresses.
const char *const kImporterBlocks = R"(<msg_db>
    <ip>@MSG@</ip>
    <port>1</port>
    <user>quillon</user>
    <pass>kept-msg</pass>
    <database>quillonmsg</database>
    <path>msg_backup</path>
  </msg_db>
  <user_db>
    <ip>@USER@</ip>
    <port>1</port>
    <user>quillon</user>
    <pass>kept-user</pass>
    <database>orb5</database>
  </user_db>)";

// An IPv4 address of one of this machine's interfaces other than the
// loopback, or ::1 when it has none: the suite's accounts are not at it.
std::string interface_address() {
    std::string found = "::1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr a = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        if ((ntohl(a.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &a, text, sizeof text)) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// Renewing quillon (its option file removed while the suite is stopped): the
// IM server's blocks written localhost and with no address take the new
// password and the port, and the IM server serves from them; the importer's
// blocks at ip6-localhost (no such name here) and at an interface's address
// are left as they were and named by the start.  Renewed again with the IM
// server's first block at ::1 (the server listens on IPv4): that block stays,
// and the start says the IM server cannot open that pool.
TEST_F(DbblocksTree, ARenewedPasswordReachesTheBlocksTheIMServerConnectsThroughAndTheStartNamesTheOthers) {
    use_private_ports();
    use_initialised_data();
    Result first = start_suite();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string im = root_ + "/QuillonDIDazura/";
    const std::string config = im + "config.xml", tarnwick = im + "tarnwick.xml";
    const std::string own = interface_address();
    const std::string im_blocks = replaced(replaced(kImBlocks, "@ORB@", "<ip><![CDATA[localhost]]></ip>"), "@STORE@",
                                           "<ip></ip>");
    const std::string config_before = replaced(slurp(config), between(slurp(config), "<orbdb>", "</quillondb>"), im_blocks);
    const std::string tarnwick_before =
        replaced(slurp(tarnwick), between(slurp(tarnwick), "<msg_db>", "</user_db>"),
                 replaced(replaced(kImporterBlocks, "@MSG@", "ip6-localhost"), "@USER@", own));
    ASSERT_NE(config_before.find("kept-quillondb"), std::string::npos) << config_before;
    ASSERT_NE(tarnwick_before.find("kept-user"), std::string::npos) << tarnwick_before;
    ASSERT_EQ(suite("stop").code, 0);
    spit(config, config_before);
    spit(tarnwick, tarnwick_before);
    fs::remove(mysql("quillon.cnf"));

    Result r = start_suite();
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string now = password("quillon"), port = std::to_string(ports_[3310]);
    ASSERT_EQ(now.size(), 20u);
    const auto followed = [&](const std::string &text, const std::string &block) {
        const std::string at = "\n        <user>quillon</user>\n        <pass>";
        return replaced(text, "<port>1</port>" + at + "kept-" + block + "</pass>",
                        "<port>" + port + "</port>" + at + now + "</pass>");
    };
    const std::string expected = followed(followed(config_before, "orbdb"), "quillondb");
    EXPECT_EQ(slurp(config), expected);
    EXPECT_EQ(server_reads(config, "xdb/ledgra/orbdb/pass"), now);
    EXPECT_EQ(server_reads(config, "xdb/ledgra/quillondb/pass"), now);
    EXPECT_EQ(slurp(tarnwick), tarnwick_before);
    for (const std::string &named : {std::string("the block msg_db (address 'ip6-localhost'"),
                                     "the block user_db (address '" + own + "'"})
        EXPECT_NE(r.out.find(named), std::string::npos) << named << "\n" << r.out;
    Result served = xdb("<xdb type='get' to='someone@localhost' from='test' ns='vcard-temp' id='1'/>");
    EXPECT_NE(served.out.find("result"), std::string::npos) << served.out;

    // Again with the first block at ::1.
    ASSERT_EQ(suite("stop").code, 0);
    const std::string at_v6 = replaced(slurp(config), "<ip><![CDATA[localhost]]></ip>", "<ip>::1</ip>");
    spit(config, at_v6);
    fs::remove(mysql("quillon.cnf"));
    Result again = start_suite();
    EXPECT_NE(again.code, 0) << again.out;
    const std::string newer = password("quillon");
    EXPECT_EQ(server_reads(config, "xdb/ledgra/orbdb/pass"), now);
    EXPECT_EQ(server_reads(config, "xdb/ledgra/quillondb/pass"), newer);
    EXPECT_EQ(slurp(config), replaced(at_v6, "<pass>" + now + "</pass>\n        <database>quillondb",
                                      "<pass>" + newer + "</pass>\n        <database>quillondb"));
    EXPECT_NE(again.out.find("the block orbdb (address '::1'"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("cannot open its database pool orbdb"), std::string::npos) << again.out;
}

// my.ini binds the server to this machine's own address (not the loopback),
// and quillon is renewed while the suite is stopped: the IM server's blocks
// at 127.0.0.1 do not reach that server, so the install script names each of
// them at once (no wait for a server at 127.0.0.1) and leaves them as they
// were; the new password stays the account's, its data stays, and the
// suite's start reaches the server at its address and says which pool of
// the IM server cannot connect.  The account stays pending meanwhile: once
// the server listens on every address again, the next start gives those
// blocks its password, and the IM server serves from them.
TEST_F(DbblocksTree, ABlockOfTheLoopbackIsNamedAtOnceWhenTheServerListensOnThisMachinesAddressAloneAndFollowsLater) {
    const std::string own = interface_address();
    if (own == "::1")
        GTEST_SKIP() << "this machine has no IPv4 address but the loopback";
    use_private_ports();
    use_initialised_data();
    Result first = start_suite();
    ASSERT_EQ(first.code, 0) << first.out;
    ASSERT_EQ(suite("stop").code, 0);
    const std::string ini = slurp(mysql("bin/my.ini"));
    ASSERT_NE(ini.find("\nbind-address=0.0.0.0\n"), std::string::npos) << ini;
    spit(mysql("bin/my.ini"), replaced(ini, "\nbind-address=0.0.0.0\n", "\nbind-address=" + own + "\n"));
    const std::string config = root_ + "/QuillonDIDazura/config.xml", before = slurp(config);
    fs::remove(mysql("quillon.cnf"));

    // A run that waited for a server at 127.0.0.1 would defer the blocks, not name them.
    Result r = install_script();
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char *block : {"orbdb", "quillondb"})
        EXPECT_NE(r.out.find(std::string("the block ") + block + " (address '127.0.0.1'"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(config), before);
    const std::string now = password("quillon");
    ASSERT_EQ(now.size(), 20u);

    Result start = start_suite();
    EXPECT_NE(start.code, 0) << start.out;
    EXPECT_NE(start.out.find("cannot open its database pool"), std::string::npos) << start.out;
    EXPECT_EQ(last_start_.find("MariaDB did not start"), std::string::npos) << start.out;
    const int db = ports_[3310];
    EXPECT_EQ(sql("select count(*) from information_schema.schemata where schema_name = 'orb5'", db, own.c_str()),
              "1\n");
    EXPECT_EQ(sql("select count(*) from mysql.user where user = 'quillon' and authentication_string = password('" +
                      now + "')",
                  db, own.c_str()),
              "2\n");
    EXPECT_EQ(slurp(config), before);

    ASSERT_EQ(suite("stop").code, 0);
    spit(mysql("bin/my.ini"), replaced(slurp(mysql("bin/my.ini")), "\nbind-address=" + own + "\n",
                                       "\nbind-address=0.0.0.0\n"));
    Result later = start_suite();
    EXPECT_EQ(later.code, 0) << later.out;
    im_follows(config, now);
}

// An install that set quillon anew and wrote quillon.cnf, but ended before the
// IM server's settings took its password, leaves the account named in
// accounts.pending: the next start gives the blocks of this machine that
// password, removes that file, and the IM server serves from them.
TEST_F(DbblocksTree, AnAccountLeftPendingByAnInterruptedInstallIsFollowedAtTheNextStart) {
    use_private_ports();
    use_initialised_data();
    Result first = start_suite();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string config = root_ + "/QuillonDIDazura/config.xml", kept = password("quillon");
    ASSERT_EQ(server_reads(config, "xdb/ledgra/orbdb/pass"), kept);
    // What the interrupted install left: the account's new password in the
    // server and in quillon.cnf, the account named pending.
    const std::string renewed = "Pending0123456789abc";
    const int db = ports_[3310];
    for (const char *host : {"127.0.0.1", "localhost"})
        ASSERT_EQ(sql(std::string("alter user 'quillon'@'") + host + "' identified by '" + renewed + "'", db), "");
    ASSERT_EQ(suite("stop").code, 0);
    spit(mysql("quillon.cnf"), "[client]\nuser=quillon\npassword=" + renewed + "\n");
    fs::permissions(mysql("quillon.cnf"), fs::perms::owner_read | fs::perms::owner_write);
    spit(mysql("accounts.pending"), " quillon\n");

    Result r = start_suite();
    EXPECT_EQ(r.code, 0) << r.out;
    im_follows(config, renewed);
}

// A config.xml that is no well-formed XML, and one that is a link whose
// target's FILE.new (which the script would write through) is a folder in
// the way, end the script before it changes anything, with one line that
// names the file.
TEST_F(DbblocksTree, ASettingsFileThatCannotBeWrittenAsPlannedStopsTheScriptBeforeAnyChange) {
    use_private_ports();
    const std::string config = root_ + "/QuillonDIDazura/config.xml", shipped = slurp(config);
    const std::string target = root_ + "/QuillonDIDazura/real/config.xml";
    fs::create_directories(root_ + "/QuillonDIDazura/real");
    const struct {
        const char *what;
        bool linked;
        std::string text;
        std::string said;
    } rows[] = {
        {"no XML", false, replaced(shipped, "</orbdb>", "</orbd>"), "QuillonDIDazura/config.xml is no well-formed XML"},
        {"a link whose target's FILE.new is a folder", true, shipped, "real/config.xml.new is in the way"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(config);
        fs::remove_all(target + ".new");
        if (row.linked) {
            spit(target, row.text);
            fs::create_symlink("real/config.xml", config);
            fs::create_directories(target + ".new");
        } else {
            spit(config, row.text);
        }
        Result r = install_script();
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
        EXPECT_FALSE(fs::exists(mysql("data/mysql")));
        EXPECT_EQ(slurp(config), row.text);
    }
}

} // namespace
