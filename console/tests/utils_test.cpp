// The shared routines: byte sizes, deleting files by extension, pictures in labels,
// the organisation-refresh address and the standard message boxes.
#include "console_test.h"
#include "dialogs_fake.h"
#include "uUtils.h"
#include "uWebLinks.h"

#include "QLCommon.h"

#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QMovie>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <limits>

namespace {

// Checks the shared routines mostly through tables of inputs and expected results, walked by a
// loop that names the failing case. The file tests work on real files, with real permissions,
// links and the immutable flag, because the deletion routine has to cope with these. Message boxes
// go to a recording object, whose lists are compared afterwards.
class UtilsTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
    }
};

// Sets or clears the file's immutable flag; false where the file system or the
// user cannot.
bool SetImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and one bit is changed, so the file's other attributes survive.
    // Setting this bit takes a Linux privilege that ordinary users lack, so false is a normal
    // answer here.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

bool Writable(const QString& path)
{
    // Looks at the owner's permission bit, not at real access, because root can write to a file
    // even without it.
    return QFile::permissions(path) & QFileDevice::WriteOwner;
}

}  // namespace

TEST(FormatByteSize, LargestUnitExceededWithTwoDecimalsTiesToEven)
{
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {-5, "-5B"},
        {1024, "1024B"},
        {1025, "1KB"},
        {1536, "1.5KB"},
        {1588, "1.55KB"},
        {1152, "1.12KB"},  // 1.125: the tie goes to the even digit
        {1408, "1.38KB"},  // 1.375
        {1034, "1.01KB"},  // 1.00976...
        {1048576, "1024KB"},
        {1048577, "1MB"},
        {1073741824, "1024MB"},
        {3221225472LL, "3GB"},
        {5905580032LL, "5.5GB"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST_F(UtilsTest, DeleteFilesByExtDeletesMatchingFilesInEveryFolderAndClearsReadOnly)
{
    // The extension works with or without its dot and in either case, but must match whole, so
    // d.logx stays. ".*" takes every file, hidden ones included.
    const struct {
        const char* extension;
        QStringList kept;  // files left under logs/, relative
    } cases[] = {
        {"log", {"c.txt", "sub/deeper/d.logx", "sub/e.txt"}},
        {".LOG", {"c.txt", "sub/deeper/d.logx", "sub/e.txt"}},
        {".*", {}},
    };
    for (const auto& c : cases) {
        for (const char* f : {"a.LOG", "c.txt", ".hidden.log", "sub/b.log", "sub/e.txt",
                              "sub/deeper/d.logx", "sub/deeper/f.Log"})
            WriteBytes(Path(QString("logs/") + f), "x");
        WriteBytes(Path("outside/g.log"), "keep");
        QFile::link(Path("outside"), Path("logs/link"));
        // a.LOG has to go although it is read-only, and the two kept files have to be writable
        // afterwards.
        for (const char* f : {"logs/c.txt", "logs/sub/e.txt", "logs/a.LOG"})
            QFile::setPermissions(Path(f), QFileDevice::ReadOwner);
        // Removing a file needs write permission on its folder, so for an ordinary user f.Log can
        // go only if the routine first makes this folder writable.
        QFile::setPermissions(Path("logs/sub/deeper"),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        EXPECT_TRUE(DeleteFilesByExt(Path("logs"), c.extension)) << c.extension;
        QStringList left;
        QDirIterator it(Path("logs"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << QDir(Path("logs")).relativeFilePath(it.next());
        left.removeAll("link");  // the link itself is no file of that extension
        // QDirIterator promises no order, and the expected lists are sorted.
        left.sort();
        EXPECT_EQ(left, c.kept) << c.extension;
        EXPECT_TRUE(QDir(Path("logs/sub/deeper")).exists());
        EXPECT_TRUE(Writable(Path("logs/sub/deeper")));
        for (const QString& f : c.kept)
            EXPECT_TRUE(Writable(Path("logs/" + f))) << f.toStdString();
        // The link was not followed.
        EXPECT_TRUE(QFile::exists(Path("outside/g.log")));
        // Each case starts from a freshly written tree, so deletions and changed permissions do
        // not carry over.
        QDir(Path("logs")).removeRecursively();
    }
    // Having nothing to delete counts as success, whether the folder is missing or empty.
    EXPECT_TRUE(DeleteFilesByExt(Path("missing"), "log"));
    QDir().mkpath(Path("empty"));
    EXPECT_TRUE(DeleteFilesByExt(Path("empty"), "log"));
}

TEST_F(UtilsTest, DeleteFilesByExtStopsAtAFileItCannotDelete)
{
    for (const char* f : {"a.log", "b.log", "c.log", "d/e.log"})
        WriteBytes(Path(QString("logs/") + f), "x");
    // Read-only permissions would not do here, since the routine clears them; the immutable flag
    // stops even root from deleting the file.
    if (!SetImmutable(Path("logs/b.log"), true))
        GTEST_SKIP() << "this file system or user cannot make a file undeletable";
    const bool answer = DeleteFilesByExt(Path("logs"), "log");
    // Cleared before any expectation is checked, since while it is set neither the file nor the
    // folder holding it can be removed.
    SetImmutable(Path("logs/b.log"), false);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(QFile::exists(Path("logs/a.log")));
    EXPECT_TRUE(QFile::exists(Path("logs/b.log")));
    // Listed after the failure: left alone.
    EXPECT_TRUE(QFile::exists(Path("logs/c.log")));
    // Had the subfolder been handled before the folder's own files, this one would be gone.
    EXPECT_TRUE(QFile::exists(Path("logs/d/e.log")));
}

TEST_F(UtilsTest, LoadImageFileShowsKnownKindsAndLeavesTheLabelEmptyOtherwise)
{
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(Path("p.png"), "PNG"));
    ASSERT_TRUE(picture.save(Path("p.bmp"), "BMP"));
    // One white pixel.
    const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                       "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                       "\x01\x00\x00\x02\x02\x44\x01\x00;";
    // The length is passed because the data holds zero bytes, at which a plain C string would end;
    // the 1 taken off is the literal's own closing zero.
    WriteBytes(Path("p.gif"), QByteArray(gif, sizeof gif - 1));
    WriteBytes(Path("bad.png"), "not a picture");
    // The kind is compared with case, so "PNG" is refused where "png" works, and it must fit the
    // content: p.png does not load as "jpg".
    const struct {
        const char* file;
        const char* kind;
        bool loaded;
    } cases[] = {
        {"p.png", "png", true},   {"p.bmp", "bmp", true},    {"p.gif", "gif", true},
        {"p.png", "PNG", false},  {"p.png", "jpg", false},   {"bad.png", "png", false},
        {"none.png", "png", false},
    };
    for (const auto& c : cases) {
        QLabel label;
        ASSERT_TRUE(LoadImageFile(&label, Path("p.bmp"), "bmp"));  // something to empty
        EXPECT_EQ(LoadImageFile(&label, Path(c.file), c.kind), c.loaded) << c.file << c.kind;
        // A GIF is shown through a QMovie and the other kinds as a pixmap, so either one counts as
        // showing something.
        const bool shows = !label.pixmap().isNull() || label.movie();
        EXPECT_EQ(shows, c.loaded) << c.file << c.kind;
        if (QString(c.kind) == "gif") {
            // The first frame must be there as soon as the call returns, with no event loop
            // running.
            EXPECT_FALSE(label.movie()->currentPixmap().isNull());
        }
        if (QString(c.kind) == "png" && c.loaded) {
            EXPECT_EQ(label.pixmap().size(), QSize(4, 3));
        }
    }
}

TEST(OrgRefreshUrl, FillsAccountThenDailyKey)
{
    const QDate day(2026, 3, 7);
    // The daily key is the MD5 of the date written as yyyyMMdd; passing a fixed day keeps the
    // expected addresses independent of the clock.
    const QString key = MD5Hex("20260307");
    // Placeholders are filled by position, not by parameter name: the first gets the account and
    // the second the key, so "k=%S" alone receives the account 7. "%%" gives one percent sign. A
    // placeholder of another type or a lone "%" at the end yields an empty string, not a
    // half-filled address.
    const struct {
        const char* format;
        const char* account;
        QString url;
    } cases[] = {
        {"http://w/org.php?a=%s&k=%s", "12", "http://w/org.php?a=12&k=" + key},
        {"http://w/org.php?a=%s&k=%s", "", "http://w/org.php?a=&k=" + key},
        {"http://w/o?k=%S&p=100%%", "7", "http://w/o?k=7&p=100%"},
        {"http://w/plain", "7", "http://w/plain"},
        {"http://w/?a=%s&b=%s&c=%s", "7", ""},  // a third text is not there
        {"http://w/?a=%d", "7", ""},
        {"http://w/?a=%", "7", ""},
        {"", "7", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrgRefreshUrl(c.format, c.account, day), c.url) << c.format;
}

TEST(Dialogs, StandardWarningsAreWarningBoxesWithTheirCaptions)
{
    TRecordingDialogs dialogs;
    TDialogsScope scope(&dialogs);
    ShowWarning("磁盘已满");
    ShowWarning2("无法连接");
    // Each entry is caption and text. The two functions differ only in their caption; both use the
    // warning icon and have no owner window.
    EXPECT_EQ(dialogs.calls, QStringList({"错误提示|磁盘已满", "警告|无法连接"}));
    EXPECT_EQ(dialogs.icons, QList<TMsgIcon>({TMsgIcon::Warning, TMsgIcon::Warning}));
    EXPECT_EQ(dialogs.owners, QList<QWidget*>({nullptr, nullptr}));
}

TEST_F(UtilsTest, StandardIconsByKind)
{
    // Kinds 0 to 3 are valid; the values just outside on either side, 4 and -1, give a null icon.
    for (int kind = 0; kind <= 3; ++kind)
        EXPECT_FALSE(GetStdIcon(kind).isNull()) << kind;
    EXPECT_TRUE(GetStdIcon(4).isNull());
    EXPECT_TRUE(GetStdIcon(-1).isNull());
}

TEST_F(UtilsTest, TheShippedBusyAnimationsPlayAllTheirFrames)
{
    const struct {
        const char* file;
        int frames;
        QPoint dot;  // a dot of the first frame, on white
    } cases[] = {{"wait.gif", 12, {16, 6}}, {"Connecting.gif", 8, {27, 16}}};
    for (const auto& c : cases) {
        // If the variable is unset, the path starts at "/suite" and the validity check below
        // normally fails.
        QMovie movie(qEnvironmentVariable("QUILLON_SOURCE_DIR") + "/suite/tree/QuillonAppServer/image/" +
                     c.file);
        ASSERT_TRUE(movie.isValid()) << c.file;
        EXPECT_EQ(movie.frameCount(), c.frames) << c.file;
        for (int i = 0; i < movie.frameCount(); ++i) {
            ASSERT_TRUE(movie.jumpToFrame(i)) << c.file << i;
            const QImage frame = movie.currentImage();
            EXPECT_EQ(frame.size(), QSize(32, 32)) << c.file;
            // The corner is background, so a frame that came out in one plain colour would match
            // at both points. The dot was picked from the first frame, but its point must differ
            // from the corner in every frame.
            EXPECT_NE(frame.pixelColor(0, 0), frame.pixelColor(c.dot)) << c.file << i;
        }
    }
}
