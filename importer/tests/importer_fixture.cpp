/*
 * Builds the surroundings an importer run needs and starts the importer in them. The databases are
 * created once per suite under a unique suffix, while each test gets its own scratch folder with
 * an empty archive folder and a complete tarnwick.xml. A test then changes the settings or writes
 * archives and runs the importer, as a process or inside the test program, with the scratch folder
 * as working directory.
 */
#include "importer_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tarnwick.h"

namespace twtest {

std::string ImporterTest::suffix_;

void ImporterTest::SetUpTestSuite() {
    suffix_ = quillon::testing::unique_name("tw");
    std::string err;
    ASSERT_TRUE(quillon::testing::fresh_databases(suffix_, &err)) << err;
}

void ImporterTest::TearDownTestSuite() { quillon::testing::drop_databases(suffix_); }

void ImporterTest::SetUp() {
    ASSERT_TRUE(quillon::testing::testdb_available());
    dir_ = (fs::temp_directory_path() / quillon::testing::unique_name("tarnwick")).string();
    archive_ = dir_ + "/msg_backup";
    fs::create_directories(archive_);
    write_config();
}

void ImporterTest::TearDown() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

Block ImporterTest::msg_block() const {
    const auto& t = quillon::testing::testdb();
    Block b;
    b.values = {{"ip", t.host},        {"port", std::to_string(t.port)}, {"user", t.user},
                {"pass", t.password},  {"database", msgdb()},            {"connnect", "2"},
                {"path", archive_}};
    return b;
}

Block ImporterTest::user_block() const {
    Block b = msg_block();
    b.values["database"] = orb5();
    b.values.erase("path");
    return b;
}

void ImporterTest::write_config(const Block& msg, const Block& user, const std::string& root) const {
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" << root << ">\n";
    for (auto [name, b] : {std::pair{"msg_db", &msg}, std::pair{"user_db", &user}}) {
        // A block that is not present is left out with its tags, which is not the same as an empty
        // block.
        if (!b->present) continue;
        x << "  <" << name << ">";
        for (const auto& [k, v] : b->values)
            if (v) x << "<" << k << ">" << *v << "</" << k << ">";
        x << "</" << name << ">\n";
    }
    x << "</" << root << ">\n";
    std::ofstream(dir_ + "/tarnwick.xml") << x.str();
}

std::string ImporterTest::new_suffix() {
    static int n = 0;
    // Process 123456 yields t23456_0, then t23456_1. Only letters, digits and the underscore
    // occur, because the importer refuses other characters in a table name.
    return "t" + std::to_string(getpid() % 100000) + "_" + std::to_string(n++);
}

void ImporterTest::write_archive(const std::string& suffix, const std::vector<tarnwick::gen::Message>& msgs) const {
    ASSERT_TRUE(tarnwick::gen::write_file(archive_path(suffix), tarnwick::gen::archive(msgs)));
}

RunResult ImporterTest::run_program() const {
    RunResult r;
    std::string cmd = "cd '" + dir_ + "' && '" TARNWICK_BIN "' >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    // A program ended by a signal has no exit status and gives -1, so it cannot be mistaken for an
    // ordinary failure with 1.
    r.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(dir_ + "/out.txt");
    r.err = read_file(dir_ + "/err.txt");
    fs::remove(dir_ + "/out.txt");
    fs::remove(dir_ + "/err.txt");
    return r;
}

int ImporterTest::run_in_process() const {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    if (chdir(dir_.c_str()) != 0) return -1;
    char arg0[] = "tarnwick";
    char* argv[] = {arg0, nullptr};
    int rc = tarnwick_run(1, argv);
    // The import data must be released before another run in this process, and also when the run
    // failed.
    release_import_data();
    if (chdir(cwd) != 0) return -1;
    return rc;
}

long offset_after(const std::vector<tarnwick::gen::Message>& msgs, std::size_t n) {
    long off = 0;
    // Each record takes 8 bytes besides its stanza, so stanzas of 100 and 50 bytes end at 108 and
    // 166. An n beyond the last message gives the full length.
    for (std::size_t i = 0; i < n && i < msgs.size(); ++i)
        off += 8 + static_cast<long>(tarnwick::gen::stanza(msgs[i]).size());
    return off;
}

int32_t read_position(const std::string& path) {
    std::string b = read_file(path);
    if (b.size() < 4) return -1;
    uint32_t v = 0;
    // The lowest byte comes first in the file: 2C 01 00 00 reads as 300, and FB FF FF FF as -5. A
    // missing file reads as empty and has already returned -1.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[i]);
    return static_cast<int32_t>(v);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace twtest
