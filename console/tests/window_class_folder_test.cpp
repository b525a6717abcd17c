// Where the console keeps its window-class sockets and lock files: the session's
// runtime folder, else a folder below /tmp that is the user's alone.
#include "uWindowClass.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <vector>

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. If the path doesn't exist
// the zeroed structure is returned, which is no directory and fails the checks built on it.
struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A real directory of this user with mode 0700.
void ExpectPrivateFolder(const QString& path, const char* what)
{
    const struct stat st = StatOf(path);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << what << ": " << path.toStdString();
    EXPECT_EQ(st.st_uid, getuid()) << what;
    // The mask keeps the set-id and sticky bits besides the permissions, so 01700 would be refused
    // as well as 0710.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << what;
}

QString Preferred(const QString& parent)
{
    // The name carries the user's number: for user 1000 and the parent /tmp it is
    // /tmp/quillon-1000.
    return parent + QString("/quillon-%1").arg(getuid());
}

bool MakeFolder(const QString& path, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    // The mode is set by a separate chmod because mkdir applies the umask: 0777 under a umask of
    // 022 would become 0755. An existing path makes mkdir fail, and the result is then false.
    return ::mkdir(p.constData(), 0700) == 0 && ::chmod(p.constData(), mode) == 0;
}

// A folder others can reach, planted at `at` below `parent`.
struct Case {
    const char* what;
    // Creates the obstacle at the given path and returns false if that fails. It also gets the
    // parent, so that a case can put a second folder beside it.
    std::function<bool(const QString& parent, const QString& at)> plant;
    bool asRoot;
};

const std::vector<Case>& OthersCanReach()
{
    // Built at the first call and kept for the whole run, so both tests go through the same cases
    // and may hold references to them.
    static const std::vector<Case> cases = {
        {"another user's folder",
         [](const QString&, const QString& at) {
             // Giving a folder to another user takes root's rights, hence the true at the end of
             // this case. Its mode is private, so the owner is the one thing wrong with it.
             return MakeFolder(at, 0700) &&
                    ::chown(QFile::encodeName(at).constData(), 65534, 65534) == 0;
         },
         true},
        {"open to everybody",
         [](const QString&, const QString& at) { return MakeFolder(at, 0777); }, false},
        {"open to its group",
         [](const QString&, const QString& at) { return MakeFolder(at, 0710); }, false},
        {"a symbolic link to a private folder",
         [](const QString& parent, const QString& at) {
             // The target would pass every check by itself. What has to be refused is the link,
             // since whoever owns it can point it elsewhere.
             const QString target = parent + "/elsewhere";
             return MakeFolder(target, 0700) && QFile::link(target, at);
         },
         false},
        {"a file",
         [](const QString&, const QString& at) { return QFile(at).open(QIODevice::WriteOnly); },
         false},
    };
    return cases;
}

// True tells the caller to leave the case out. The note on the output keeps a run without root
// from looking complete.
bool SkippedWithoutRoot(const Case& c)
{
    if (!c.asRoot || getuid() == 0)
        return false;
    std::cout << "skipped without root: " << c.what << "\n";
    return true;
}

TEST(RuntimeFolder, IsMadeForItsUserAloneWhateverTheUmask)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    // With a umask of 0 the system trims nothing from a new folder's mode, so the code under test
    // must ask for 0700 itself. The umask holds for the whole process and is put back before the
    // checks.
    const mode_t before = ::umask(0);
    const QString folder = PrivateRuntimeFolder(parent.path(), getuid());
    ::umask(before);
    EXPECT_EQ(folder, Preferred(parent.path()));
    ExpectPrivateFolder(folder, "made");
    // A second call must accept the folder it made and not create another beside it.
    EXPECT_EQ(PrivateRuntimeFolder(parent.path(), getuid()), folder);
}

TEST(RuntimeFolder, AFolderOthersCanReachIsNeverUsed)
{
    for (const Case& c : OthersCanReach()) {
        if (SkippedWithoutRoot(c))
            continue;
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        const QString preferred = Preferred(parent.path());
        ASSERT_TRUE(c.plant(parent.path(), preferred)) << c.what;
        // The state before the call, compared with the state after it: the refused folder must be
        // neither repaired nor taken over.
        const struct stat planted = StatOf(preferred);

        const QString folder = PrivateRuntimeFolder(parent.path(), getuid());
        // The folder used instead has the preferred name followed by "-" and an ending that
        // varies.
        EXPECT_TRUE(folder.startsWith(preferred + "-")) << c.what << ": " << folder.toStdString();
        ExpectPrivateFolder(folder, c.what);
        // The second call must find the replacement made by the first. Otherwise two consoles of
        // one user would look for each other's sockets in different folders.
        EXPECT_EQ(PrivateRuntimeFolder(parent.path(), getuid()), folder) << c.what;

        const struct stat after = StatOf(preferred);
        EXPECT_EQ(after.st_mode, planted.st_mode) << c.what;
        EXPECT_EQ(after.st_uid, planted.st_uid) << c.what;
    }
}

TEST(RuntimeFolder, TheUsersConsolesAgreeOnTheFolderUsedInstead)
{
    // Another console of the user already made its own folder beside the refused
    // one; a folder of that shape open to others is passed over.
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString preferred = Preferred(parent.path());
    ASSERT_TRUE(MakeFolder(preferred, 0777));
    // This name sorts before the good one, so a search that took the first match by name without
    // checking its mode would choose it.
    ASSERT_TRUE(MakeFolder(preferred + "-000000", 0777));
    ASSERT_TRUE(MakeFolder(preferred + "-aB3xYz", 0700));
    EXPECT_EQ(PrivateRuntimeFolder(parent.path(), getuid()), preferred + "-aB3xYz");
}

TEST(WindowClassFolder, IsTheSessionsRuntimeFolderWhenSet)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray path = QFile::encodeName(runtime.path());
    // Set explicitly, since the folder is accepted only when it is private to the user.
    ASSERT_EQ(::chmod(path.constData(), 0700), 0);
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    // The variable is changed for the whole process, so the old value is kept and put back after
    // the calls.
    qputenv("XDG_RUNTIME_DIR", path);
    EXPECT_EQ(WindowClassFolder(), runtime.path());
    EXPECT_EQ(WindowClassSocket("TFrmQuillonCfgMain"),
              runtime.path() + "/quillon-wnd-TFrmQuillonCfgMain");
    qputenv("XDG_RUNTIME_DIR", before);
    EXPECT_EQ(StatOf(runtime.path()).st_mode & 07777, 0700u);  // the session's folder as it was
}

TEST(WindowClassFolder, ASessionFolderOthersCanReachIsPassedOver)
{
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    for (const Case& c : OthersCanReach()) {
        if (SkippedWithoutRoot(c))
            continue;
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        // The planted path lies inside the test's own folder, so everything a case creates is
        // removed with it.
        const QString session = parent.path() + "/session";
        ASSERT_TRUE(c.plant(parent.path(), session)) << c.what;
        const struct stat planted = StatOf(session);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session));

        // The fallback folder's parent is one of the test's, standing for /tmp.
        QTemporaryDir fallback;
        ASSERT_TRUE(fallback.isValid());
        const QString folder = WindowClassFolder(fallback.path());
        EXPECT_FALSE(folder.startsWith(parent.path())) << c.what << ": " << folder.toStdString();
        // The fallback parent is empty, so the plain preferred name must be used, without an
        // ending.
        EXPECT_EQ(folder, Preferred(fallback.path())) << c.what;
        ExpectPrivateFolder(folder, c.what);

        // As with the preferred folder, passing over the session's folder must leave its mode and
        // owner alone.
        const struct stat after = StatOf(session);
        EXPECT_EQ(after.st_mode, planted.st_mode) << c.what;
        EXPECT_EQ(after.st_uid, planted.st_uid) << c.what;
    }
    qputenv("XDG_RUNTIME_DIR", before);
}

}  // namespace
