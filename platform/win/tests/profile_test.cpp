// INI profile functions: Windows read and write semantics on real files.
#include "win_profile.h"
#include "win_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::wstring to_w(const std::string &s) { return quillon::win::from_utf8(s); }

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quillon-ini-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/test.ini";
        SetProcessAnsiCodePage(CP_UTF8);
    }
    void TearDown() override {
        SetProcessAnsiCodePage(CP_UTF8);
        fs::remove_all(dir_);
    }
    void put(const std::string &content) { std::ofstream(path_, std::ios::binary) << content; }
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string read(const char *section, const char *key, const char *def = "DEF") {
        char buf[256];
        DWORD n = GetPrivateProfileStringA(section, key, def, buf, sizeof buf, path_.c_str());
        EXPECT_EQ(n, std::string(buf).size());
        return std::string(buf, n);
    }
    std::string dir_, path_;
};

struct ReadCase {
    const char *what;
    const char *file;
    const char *section;
    const char *key;
    const char *def;
    const char *expected;
};

TEST_F(Profile, ReadsValuesWithWindowsRules) {
    const ReadCase cases[] = {
        {"exact names", "[jabber]\r\njabber_ip=10.0.0.1\r\n", "jabber", "jabber_ip", "", "10.0.0.1"},
        {"names without regard to case", "[AppService]\nWLan_ip=1.2.3.4\n", "appservice", "wlan_ip", "", "1.2.3.4"},
        {"value and key trimmed", "[s]\n  key \t=  v a l  \t\n", "s", "key", "", "v a l"},
        {"double quotes removed", "[s]\nk=\"a b \"\n", "s", "k", "", "a b "},
        {"single quotes removed", "[s]\nk='x'\n", "s", "k", "", "x"},
        {"unbalanced quote kept", "[s]\nk=\"abc\n", "s", "k", "", "\"abc"},
        {"equals sign inside value", "[s]\nurl=a=b&c=d\n", "s", "url", "", "a=b&c=d"},
        {"comment after value kept", "[s]\nk=v ;note\n", "s", "k", "", "v ;note"},
        {"empty value is not the default", "[s]\nk=\n", "s", "k", "D", ""},
        {"missing key gives default", "[s]\nk=v\n", "s", "other", "5223", "5223"},
        {"missing section gives default", "[s]\nk=v\n", "t", "k", "5223", "5223"},
        {"key of another section not found", "[a]\nk=1\n[b]\nj=2\n", "b", "k", "D", "D"},
        {"commented key not found", "[s]\n;k=v\n", "s", "k", "D", "D"},
        {"key before any section not found", "k=v\n[s]\n", "s", "k", "D", "D"},
        {"first of two equal keys", "[s]\nk=1\nK=2\n", "s", "k", "", "1"},
        {"second section of the same name", "[s]\na=1\n[t]\n[S]\nb=2\n", "s", "b", "", "2"},
        {"blanks inside brackets", "[ s ]\nk=v\n", "s", "k", "", "v"},
        {"default loses trailing blanks", "", "s", "k", "d  ", "d"},
        {"NULL default is empty", "[s]\n", "s", "k", nullptr, ""},
        {"last line without line ending", "[s]\nk=end", "s", "k", "", "end"},
        {"UTF-8 byte order mark skipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "", "v"},
    };
    for (const ReadCase &c : cases) {
        put(c.file);
        EXPECT_EQ(read(c.section, c.key, c.def), c.expected) << c.what;
    }
}

TEST_F(Profile, MissingFileReadsDefault) {
    EXPECT_EQ(read("s", "k", "5223"), "5223");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetPrivateProfileIntA("s", "k", 7, path_.c_str()), 7u);
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, path_.c_str()), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(Profile, ReadsIntegers) {
    const struct {
        const char *value;
        UINT expected;
    } cases[] = {
        {"12", 12}, {"  7abc", 7}, {"abc", 0}, {"+4", 4}, {"-3", static_cast<UINT>(-3)}, {"0", 0}, {"", 99},
    };
    for (const auto &c : cases) {
        put(std::string("[APPCOUNT]\r\nCOUNT=") + c.value + "\r\n");
        EXPECT_EQ(GetPrivateProfileIntA("appcount", "count", 99, path_.c_str()), c.expected) << c.value;
    }
    EXPECT_EQ(GetPrivateProfileIntA("appcount", "missing", -1, path_.c_str()), static_cast<UINT>(-1));
}

struct WriteCase {
    const char *what;
    const char *before; // nullptr: no file
    const char *section;
    const char *key;
    const char *value;
    const char *after;
};

TEST_F(Profile, WritesKeepEveryOtherLine) {
    const WriteCase cases[] = {
        {"new file gets section and key", nullptr, "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"value replaced, comments and odd lines kept",
         "; head\r\n[s]\r\n; about k\r\nk = old\r\nnot a key\r\n\r\n[t]\r\nk=1\r\n", "s", "k", "new",
         "; head\r\n[s]\r\n; about k\r\nk =new\r\nnot a key\r\n\r\n[t]\r\nk=1\r\n"},
        {"names matched without regard to case, spelling kept", "[S]\nKey=1\n", "s", "KEY", "2", "[S]\nKey=2\n"},
        {"new key after the last key of its section", "[s]\na=1\n\n; next\n[t]\nb=2\n", "s", "c", "3",
         "[s]\na=1\nc=3\n\n; next\n[t]\nb=2\n"},
        {"new key in an empty section", "[s]\n[t]\n", "s", "k", "v", "[s]\nk=v\n[t]\n"},
        {"new section at the end, missing line ending added", "[s]\na=1", "t", "k", "v", "[s]\na=1\n[t]\nk=v\n"},
        {"new key in the last section without line ending", "[s]\na=1", "s", "b", "2", "[s]\na=1\nb=2\n"},
        {"NULL value deletes the key", "[s]\na=1\nb=2\n[t]\na=3\n", "s", "A", nullptr, "[s]\nb=2\n[t]\na=3\n"},
        {"NULL key deletes the section", "[s]\na=1\n; c\n[t]\nb=2\n", "S", nullptr, nullptr, "[t]\nb=2\n"},
        {"deleting a missing key changes nothing", "[s]\na=1\n", "s", "zz", nullptr, "[s]\na=1\n"},
        {"empty value written", "[s]\na=1\n", "s", "a", "", "[s]\na=\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[s]\na=1\n", "s", "a", "2", "\xEF\xBB\xBF[s]\na=2\n"},
    };
    for (const WriteCase &c : cases) {
        fs::remove(path_);
        if (c.before)
            put(c.before);
        ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, path_.c_str())) << c.what;
        EXPECT_EQ(content(), c.after) << c.what;
    }
}

TEST_F(Profile, WrittenValueReadsBack) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"DBConfig", L"Port", L"3311", to_w(path_).c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"DBConfig", L"IP", L"10.1.1.1", to_w(path_).c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"dbconfig", L"port", 0, to_w(path_).c_str()), 3311u);
    wchar_t buf[32];
    EXPECT_EQ(GetPrivateProfileStringW(L"DBCONFIG", L"ip", L"", buf, 32, to_w(path_).c_str()), 8u);
    EXPECT_EQ(std::wstring(buf), L"10.1.1.1");
}

TEST_F(Profile, RefusedWritesLeaveTheFileAlone) {
    put("[s]\r\na=1\r\n");
    const struct {
        const char *what;
        const wchar_t *section, *key, *value;
        DWORD error;
    } cases[] = {
        {"line break in value", L"s", L"a", L"x\r\n[evil]\r\nb=2", ERROR_INVALID_PARAMETER},
        {"equals sign in key", L"s", L"a=b", L"1", ERROR_INVALID_PARAMETER},
        {"bracket in section", L"s]x", L"a", L"1", ERROR_INVALID_PARAMETER},
        {"empty key", L"s", L"  ", L"1", ERROR_INVALID_PARAMETER},
        {"key that opens a section", L"s", L" [x", L"1", ERROR_INVALID_PARAMETER},
        {"key that is a comment", L"s", L";x", L"1", ERROR_INVALID_PARAMETER},
        {"NULL section", nullptr, L"a", L"1", ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, to_w(path_).c_str())) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(content(), "[s]\r\na=1\r\n") << c.what;
    }
}

TEST_F(Profile, WriteFailsForMissingFolderAndReadOnlyFile) {
    std::string missing = dir_ + "/no/such/dir/x.ini";
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", missing.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(dir_ + "/no"));
    put("[s]\nk=1\n");
    chmod(path_.c_str(), 0444);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "2", path_.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(content(), "[s]\nk=1\n");
}

TEST_F(Profile, WriteKeepsModeAndFollowsSymlink) {
    put("[s]\nk=1\n");
    chmod(path_.c_str(), 0640);
    std::string link = dir_ + "/link.ini";
    fs::create_symlink(path_, link);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", link.c_str()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(content(), "[s]\nk=2\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A folder that refuses new files: the file in it is rewritten in place, and a
// symbolic link that does not lead to the file read is refused there.  Written
// by an account the folder refuses (nobody, when the test runs as root).
TEST_F(Profile, AFolderThatRefusesNewFilesGetsItsFileRewrittenInPlaceButNoLinkFollowed) {
    const std::string locked = dir_ + "/locked", open = dir_ + "/open";
    const struct {
        const char *what;
        std::string target; // the file written through locked/settings.ini
        bool link;          // settings.ini is a link to the target
        bool target_exists;
        bool written;
    } cases[] = {
        {"a file of its own", locked + "/settings.ini", false, true, true},
        {"a link to a file of the folder", locked + "/real.ini", true, true, true},
        {"a link to a file not there yet", open + "/made.ini", true, false, false},
    };
    const uid_t writer = geteuid() == 0 ? 65534 : geteuid();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (const auto &c : cases) {
        fs::remove_all(locked);
        fs::remove_all(open);
        fs::create_directories(locked);
        fs::create_directories(open);
        ASSERT_EQ(chown(open.c_str(), writer, static_cast<gid_t>(-1)), 0) << c.what;
        const std::string settings = locked + "/settings.ini";
        if (c.target_exists) {
            std::ofstream(c.target) << "[s]\nk=1\n";
            ASSERT_EQ(chown(c.target.c_str(), writer, static_cast<gid_t>(-1)), 0) << c.what;
        }
        if (c.link)
            fs::create_symlink(c.target, settings);
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0) << c.what;

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            _exit(WritePrivateProfileStringA("s", "k", "2", settings.c_str()) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1) << c.what;

        if (c.written) {
            std::ifstream in(c.target);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "[s]\nk=2\n") << c.what;
        } else {
            EXPECT_FALSE(fs::exists(c.target)) << c.what;
        }
        EXPECT_EQ(fs::is_symlink(settings), c.link) << c.what;
        chmod(locked.c_str(), 0755);
    }
}

TEST_F(Profile, ListsSectionsKeysAndEntries) {
    put("[a]\r\nx=1\r\n; c\r\ny = \"2\"\r\n[B]\r\n[A]\r\nz=3\r\n");
    char buf[64];
    DWORD n = GetPrivateProfileSectionNamesA(buf, sizeof buf, path_.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("a\0B\0\0", 5));
    n = GetPrivateProfileStringA("A", nullptr, "", buf, sizeof buf, path_.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("x\0y\0z\0\0", 7));
    n = GetPrivateProfileSectionA("a", buf, sizeof buf, path_.c_str());
    EXPECT_EQ(std::string(buf, n), std::string("x=1\0y=\"2\"\0z=3\0", 14));
    EXPECT_EQ(buf[n], '\0');
}

TEST_F(Profile, TruncatesToTheBuffer) {
    put("[s]\nk=abcdef\n[t]\n[u]\n");
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", buf, 4, path_.c_str()), 3u);
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, 'x', sizeof buf);
    // "s\0t\0u\0" needs 7 characters: five fit, then two NULs end the list.
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, 6, path_.c_str()), 4u);
    EXPECT_EQ(std::string(buf, 6), std::string("s\0t\0\0\0", 6));
    EXPECT_EQ(buf[6], 'x');
}

TEST_F(Profile, GbkFileRoundTripsThroughWideFunctions) {
    ASSERT_TRUE(SetProcessAnsiCodePage(CP_GBK));
    // 服务 / 名称 / 即时通讯 in GBK.
    put("[\xB7\xFE\xCE\xF1]\r\n\xC3\xFB\xB3\xC6=\xBC\xB4\xCA\xB1\xCD\xA8\xD1\xB6\r\n");
    std::wstring file = to_w(path_);
    wchar_t buf[64];
    GetPrivateProfileStringW(L"服务", L"名称", L"", buf, 64, file.c_str());
    EXPECT_EQ(std::wstring(buf), L"即时通讯");
    ASSERT_TRUE(WritePrivateProfileStringW(L"服务", L"说明", L"服务器管理", file.c_str()));
    EXPECT_EQ(content(), "[\xB7\xFE\xCE\xF1]\r\n\xC3\xFB\xB3\xC6=\xBC\xB4\xCA\xB1\xCD\xA8\xD1\xB6\r\n"
                         "\xCB\xB5\xC3\xF7=\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xDC\xC0\xED\r\n");
    // The A functions exchange the file's own bytes.
    char abuf[64];
    GetPrivateProfileStringA("\xB7\xFE\xCE\xF1", "\xCB\xB5\xC3\xF7", "", abuf, 64, path_.c_str());
    EXPECT_STREQ(abuf, "\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xDC\xC0\xED");
}

TEST_F(Profile, GbkTrailBytesAreNotSyntaxOrLetters) {
    ASSERT_TRUE(SetProcessAnsiCodePage(CP_GBK));
    // U+4E5A encodes as 81 5D (a ']' trail byte); U+4E04 and U+4E64 differ only
    // in a trail byte that looks like 'A' / 'a'.
    std::wstring file = to_w(path_);
    ASSERT_TRUE(WritePrivateProfileStringW(L"\u4E5A\u4E5A", L"\u4E04", L"upper", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"\u4E5A\u4E5A", L"\u4E64", L"lower", file.c_str()));
    wchar_t buf[32];
    GetPrivateProfileStringW(L"\u4E5A\u4E5A", L"\u4E04", L"", buf, 32, file.c_str());
    EXPECT_EQ(std::wstring(buf), L"upper");
    GetPrivateProfileStringW(L"\u4E5A\u4E5A", L"\u4E64", L"", buf, 32, file.c_str());
    EXPECT_EQ(std::wstring(buf), L"lower");
    EXPECT_EQ(content(), "[\x81\x5D\x81\x5D]\r\n\x81\x41=upper\r\n\x81\x61=lower\r\n");
}

TEST_F(Profile, GbkRefusesTextItCannotHold) {
    ASSERT_TRUE(SetProcessAnsiCodePage(CP_GBK));
    put("[s]\r\nk=1\r\n");
    EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"smile \U0001F600", to_w(path_).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(content(), "[s]\r\nk=1\r\n");
}

TEST_F(Profile, UndecodableBytesOfOtherLinesSurviveAWrite) {
    put("[s]\n\xFF\xFE junk\nk=1\n");
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", path_.c_str()));
    EXPECT_EQ(content(), "[s]\n\xFF\xFE junk\nk=2\n");
}

TEST_F(Profile, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0; k < kKeys; ++k) {
                std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
                if (!WritePrivateProfileStringA(w % 2 ? "odd" : "even", key.c_str(), "x", path_.c_str()))
                    _exit(1);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
            EXPECT_EQ(read(w % 2 ? "odd" : "even", key.c_str(), ""), "x") << key;
        }
}

} // namespace
