// The MariaDB install script over the install tree writes a new password of
// the account quillon into the database blocks of config.xml and tarnwick.xml
// that name this machine, however their address is written, and leaves the
// blocks of another machine, and all else of the files, byte for byte as
// they were.  No server is asked: the script reads and writes files only.
#include "tree_fixture.h"
#include "xml_settings.h"

#include <gtest/gtest.h>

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
};

// The part of `text` from the first `open` to the end of the first `close` after it.
std::string between(const std::string &text, const std::string &open, const std::string &close) {
    const std::size_t from = text.find(open), to = text.find(close, from);
    return from == std::string::npos || to == std::string::npos ? "" : text.substr(from, to + close.size() - from);
}

const char *const kImBlocks = R"(<orbdb>
        <!-- <ip>127.0.0.1</ip> -->
        <ip>198.51.100.7</ip>
        <port>1</port>
        <user>quillon</user>
        <pass>kept-orbdb</pass>
        <database>orb5</database>
      </orbdb>
      <!-- The IM store, here. -->
      <quillondb>
        <ip kind="here"><![CDATA[localhost.]]></ip>
        <port>1</port>
        <user>quillon</user>
        <pass>kept-quillondb</pass>
        <database>quillondb</database>
        <connnect>5</connnect>
      </quillondb>)";

const char *const kImporterBlocks = R"(<msg_db>
    <ip><!-- this machine -->127.1</ip>
    <port>1</port>
    <user>quillon</user>
    <pass>kept-msg</pass>
    <database>quillonmsg</database>
    <path>msg_backup</path>
  </msg_db>
  <user_db>
    <ip>198.51.<!-- was 127.0.0.1 -->100.8</ip>
    <port>1</port>
    <user>quillon</user>
    <pass>kept-user</pass>
    <database>orb5</database>
  </user_db>)";

TEST_F(DbblocksTree, ANewPasswordReachesTheBlocksOfThisMachineAloneWithTheRestOfTheFilesKept) {
    use_private_ports();
    Result first = install_script();
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string im = root_ + "/QuillonDIDazura/";
    const std::string config = im + "config.xml", tarnwick = im + "tarnwick.xml";
    const std::string config_before = replaced(slurp(config), between(slurp(config), "<orbdb>", "</quillondb>"), kImBlocks);
    const std::string tarnwick_before =
        replaced(slurp(tarnwick), between(slurp(tarnwick), "<msg_db>", "</user_db>"), kImporterBlocks);
    ASSERT_NE(config_before.find("kept-quillondb"), std::string::npos) << config_before;
    ASSERT_NE(tarnwick_before.find("kept-user"), std::string::npos) << tarnwick_before;
    spit(config, config_before);
    spit(tarnwick, tarnwick_before);
    fs::remove(mysql("quillon.cnf"));

    Result r = install_script();
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string now = password("quillon"), port = std::to_string(ports_[3310]);
    ASSERT_EQ(now.size(), 20u);
    const std::string local = "<port>" + port + "</port>\n        <user>quillon</user>\n        <pass>" + now + "</pass>";
    EXPECT_EQ(slurp(config), replaced(config_before,
                                      "<port>1</port>\n        <user>quillon</user>\n        <pass>kept-quillondb</pass>",
                                      local));
    EXPECT_EQ(slurp(tarnwick),
              replaced(tarnwick_before, "<port>1</port>\n    <user>quillon</user>\n    <pass>kept-msg</pass>",
                       "<port>" + port + "</port>\n    <user>quillon</user>\n    <pass>" + now + "</pass>"));
    EXPECT_EQ(server_reads(config, "xdb/ledgra/quillondb/pass"), now);
    EXPECT_EQ(server_reads(config, "xdb/ledgra/orbdb/pass"), "kept-orbdb");

    // Nothing left to change: neither file is written again.
    const ino_t config_file = inode(config), tarnwick_file = inode(tarnwick);
    Result again = install_script();
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(inode(config), config_file);
    EXPECT_EQ(inode(tarnwick), tarnwick_file);
    EXPECT_EQ(again.out.find("follow this server"), std::string::npos) << again.out;
}

// A config.xml that is no well-formed XML ends the script before it changes
// anything, with one line that names the file.
TEST_F(DbblocksTree, ASettingsFileThatIsNoXMLStopsTheScriptBeforeAnyChange) {
    use_private_ports();
    const std::string config = root_ + "/QuillonDIDazura/config.xml";
    const std::string broken = replaced(slurp(config), "</orbdb>", "</orbd>");
    spit(config, broken);
    Result r = install_script();
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("QuillonDIDazura/config.xml is no well-formed XML"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(mysql("quillon.cnf")));
    EXPECT_FALSE(fs::exists(mysql("data/mysql")));
    EXPECT_EQ(slurp(config), broken);
}

} // namespace
