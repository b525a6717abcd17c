// The program list read from appconfig.ini, the restart back-off of the
// watchdog and the error record of the installation operations.
#include "qlimservice.h"
#include "restart_backoff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using quillon::win::from_utf8;

namespace {

// Gives each test a temporary folder of its own. dir_ ends with '/', because LoadAppListFrom
// expects its folder in that form.
class AppList : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qlimlist-XXXXXX";
        // mkdtemp writes the generated name over the X's, so the template has to be a writable
        // array and is read back afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loader opens it.
    void write(const std::string &text) { std::ofstream(dir_ + "appconfig.ini") << text; }
    std::wstring folder() const { return from_utf8(dir_); }
    std::string dir_;
};

// The return value and the list are checked apart: COUNT=-2 is answered as -2, yet the list holds
// the one default entry and the APPSERVER1 section is ignored.
TEST_F(AppList, WithoutProgramsTheIMServerBesideTheHostIsKeptRunning) {
    struct Case {
        const char *name;
        const char *ini; // nullptr: no file
        int count;
    } cases[] = {
        {"no file", nullptr, 0},
        {"no COUNT", "[APPCOUNT]\nOTHER=3\n", 0},
        {"COUNT 0", "[APPCOUNT]\nCOUNT=0\n", 0},
        {"COUNT negative", "[APPCOUNT]\nCOUNT=-2\n[APPSERVER1]\nprocessname=x\nfilepath=/x\n", -2},
        {"COUNT not a number", "[APPCOUNT]\nCOUNT=two\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. Removing the previous file makes a nullptr case run without
        // any file, wherever it stands in the table.
        fs::remove(dir_ + "appconfig.ini");
        if (c.ini)
            write(c.ini);
        CAppInfoArray list;
        EXPECT_EQ(LoadAppListFrom(folder().c_str(), list), c.count);
        // An assertion that ends the test, since the next lines index list[0].
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(std::wstring(list[0].processname), L"didazura");
        EXPECT_EQ(std::wstring(list[0].filepath), folder() + L"didazura");
    }
}

// Entries are placed by section number, although section 2 stands before section 1 in the file.
// The absent section 3 leaves an empty entry in its place, so program 4 keeps index 3.
TEST_F(AppList, ListedProgramsInFileOrderWithMissingSectionsEmptyAndLongValuesCut) {
    std::string long_name(100, 'n'), long_path = "/" + std::string(400, 'p');
    // The text mixes what the reader must accept: CRLF line ends, a comment line, section and key
    // names in other letter case, blanks around the value and quotes, which are not part of the
    // path.
    write("; programs kept running\r\n"
          "[appcount]\r\ncount = 4\r\n"
          "[APPSERVER2]\r\nprocessname=second\r\nfilepath=/opt/b/second\r\n"
          "[AppServer1]\r\nProcessName = 服务器.bin \r\nFILEPATH=\"/opt/a/服务器.bin\"\r\n"
          "[APPSERVER4]\r\nprocessname=" + long_name + "\r\nfilepath=" + long_path + "\r\n");
    CAppInfoArray list;
    EXPECT_EQ(LoadAppListFrom(folder().c_str(), list), 4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(std::wstring(list[0].processname), L"服务器.bin");
    EXPECT_EQ(std::wstring(list[0].filepath), L"/opt/a/服务器.bin");
    EXPECT_EQ(std::wstring(list[1].processname), L"second");
    EXPECT_EQ(std::wstring(list[1].filepath), L"/opt/b/second");
    EXPECT_EQ(std::wstring(list[2].processname), L"");
    EXPECT_EQ(std::wstring(list[2].filepath), L"");
    // processname has room for 64 characters and filepath for 256, terminators included, so 100
    // characters are cut to 63 and 401 to 255.
    EXPECT_EQ(std::wstring(list[3].processname), from_utf8(long_name.substr(0, 63)));
    EXPECT_EQ(std::wstring(list[3].filepath), from_utf8(long_path.substr(0, 255)));
}

// ------------------------------------------------------------ restart back-off

using qlim::RestartBackoff;
using std::chrono::milliseconds;

// One program's history: each step happens `at` ms after the first start.
struct Step {
    // Selects the RestartBackoff method that play() calls for the step.
    enum Kind { Started, Running, Missing, Failed } kind;
    long at;
    bool start_now = false;        // Missing: may it start now?
    // The default 0 is checked as well: a Missing step that names no wait fails if one is
    // reported.
    long delay_began = 0;          // Missing: the wait that began, ms
    long retry_after = 0;          // Failed: the wait before the next try, ms
};

// One RestartBackoff object takes the whole history, so its counters and its waiting time carry
// over from step to step.
void play(const std::vector<Step> &steps) {
    RestartBackoff b;
    // The clock readings are made up, so waits of 30 seconds need no sleeping and limits can be
    // tested to the millisecond.
    auto t0 = RestartBackoff::Clock::time_point{} + std::chrono::hours(1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        auto now = t0 + milliseconds(s.at);
        switch (s.kind) {
        case Step::Started: b.started(now); break;
        case Step::Running: b.running(now); break;
        case Step::Missing: {
            RestartBackoff::Decision d = b.missing(now);
            EXPECT_EQ(d.start_now, s.start_now);
            EXPECT_EQ(d.delay_began.count(), s.delay_began);
            break;
        }
        case Step::Failed: EXPECT_EQ(b.start_failed(now).count(), s.retry_after); break;
        }
    }
}

// The fourth quick exit in a row is the first above kFreeRestarts, so it gets delay_for(1), which
// is 1000 ms.
TEST(RestartBackoffTest, ProgramThatDiesAtOnceWaitsLongerEachTimeUpToTheLimit) {
    std::vector<Step> steps;
    long t = 0;
    // Three quick exits are started again at the next pass.
    for (int i = 0; i < 3; ++i) {
        steps.push_back({Step::Started, t});
        steps.push_back({Step::Missing, t + 100, true, 0});
        t += 100;
    }
    // Then 1 s, 2 s, 4 s ... 30 s.
    long waits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    // After 16000 the doubling gives 32000, which is cut to 30000; the last entry shows that the
    // wait stays there.
    for (long w : waits) {
        steps.push_back({Step::Started, t});
        steps.push_back({Step::Missing, t + 100, false, w});
        // One millisecond before the wait ends the program may not start yet. The expected 0 shows
        // that the same exit does not begin a second wait.
        steps.push_back({Step::Missing, t + 100 + w - 1, false, 0});
        steps.push_back({Step::Missing, t + 100 + w, true, 0});
        t += 100 + w;
    }
    play(steps);
}

// The run from 300 is seen alive at 1400, after 1100 ms, which clears the three quick exits before
// it. The exits at 5100, 5200 and 5300 are free again, and the one at 5400 brings the first wait
// of 1000 ms.
TEST(RestartBackoffTest, LongRunEndsTheStreak) {
    play({
        {Step::Started, 0},     {Step::Missing, 100, true},  {Step::Started, 100},
        {Step::Missing, 200, true}, {Step::Started, 200},    {Step::Missing, 300, true},
        {Step::Started, 300},   {Step::Running, 1400},       // ran more than a second
        {Step::Missing, 5000, true},                         // not a quick exit
        {Step::Started, 5000},  {Step::Missing, 5100, true}, // streak starts afresh
        {Step::Started, 5100},  {Step::Missing, 5200, true}, {Step::Started, 5200},
        {Step::Missing, 5300, true}, {Step::Started, 5300},  {Step::Missing, 5400, false, 1000},
    });
}

// Without a successful start there is no exit to count, so the waits come from start_failed()
// alone: 0 + 1000, 1000 + 2000 and 3000 + 4000 give the tries at 1000, 3000 and 7000. The start at
// 7000 clears the failures, so the next one waits 1000 ms again.
TEST(RestartBackoffTest, ProgramThatCannotStartIsTriedAgainLaterUntilItStarts) {
    play({
        {Step::Missing, 0, true}, // never started: start at once
        {Step::Failed, 0, false, 0, 1000},
        {Step::Missing, 500, false},
        {Step::Missing, 1000, true},
        {Step::Failed, 1000, false, 0, 2000},
        {Step::Missing, 2999, false},
        {Step::Missing, 3000, true},
        {Step::Failed, 3000, false, 0, 4000},
        {Step::Missing, 7000, true},
        {Step::Started, 7000},
        {Step::Running, 9000},
        {Step::Missing, 20000, true},
        {Step::Failed, 20000, false, 0, 1000}, // a start that worked ends the streak
    });
}

// ------------------------------------------------------------ error record

TEST(ErrorRecord, MessageColonAndSystemTextCutTo199Characters) {
    // The last case fills the record exactly: 190 characters, the colon and 8 characters of system
    // text make 199, so the closing full stop is lost.
    struct Case {
        const char *name;
        DWORD flags;
        std::wstring message;
        DWORD last_error;
        std::wstring text;
    } cases[] = {
        {"both", QLIM_ERR_SYSTEM | QLIM_ERR_MESSAGE, L"无法安装指定的服务", ERROR_SERVICE_EXISTS,
         L"无法安装指定的服务:指定的服务已存在。"},
        {"system only", QLIM_ERR_SYSTEM, L"ignored", ERROR_ACCESS_DENIED, L"拒绝访问。"},
        {"message only", QLIM_ERR_MESSAGE, L"only this", ERROR_ACCESS_DENIED, L"only this"},
        {"unknown error", QLIM_ERR_SYSTEM | QLIM_ERR_MESSAGE, L"m", 999999,
         L"m:取得系统错误信息失败，或没有相应的错误信息!"},
        {"long message", QLIM_ERR_SYSTEM | QLIM_ERR_MESSAGE, std::wstring(300, L'长'), ERROR_ACCESS_DENIED,
         std::wstring(199, L'长')},
        {"system text cut", QLIM_ERR_SYSTEM | QLIM_ERR_MESSAGE, std::wstring(190, L'x'), ERROR_SERVICE_EXISTS,
         std::wstring(190, L'x') + L":指定的服务已存在"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ERROR_INFO err{};
        // A value that no case expects from the system shows whether code was left alone when
        // QLIM_ERR_SYSTEM is not set.
        err.code = 77;
        // Set directly before the call, because SetErrorRecord takes the thread's last error and
        // another call in between could change it.
        SetLastError(c.last_error);
        // The message is passed as the format itself, so a case text must not contain a percent
        // sign.
        SetErrorRecord(&err, c.flags, c.message.c_str());
        EXPECT_EQ(std::wstring(err.text), c.text);
        EXPECT_EQ(err.code, (c.flags & QLIM_ERR_SYSTEM) ? static_cast<LONG>(c.last_error) : 77);
    }
    // A null record has nothing to compare; the step passes when the call returns.
    SetErrorRecord(nullptr, QLIM_ERR_SYSTEM | QLIM_ERR_MESSAGE, L"no record"); // allowed
}

TEST(ErrorRecord, FormatsArgumentsPrintfStyle) {
    ERROR_INFO err{};
    SetErrorRecord(&err, QLIM_ERR_MESSAGE, L"%ls (%d)", L"服务", 42);
    EXPECT_EQ(std::wstring(err.text), L"服务 (42)");
}

} // namespace
