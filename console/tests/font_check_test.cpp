// The console's Chinese texts need a font that covers Simplified Chinese: the
// set-up installs one, and a start without one says so once, in the log and in a
// box, and goes on.
#include "console_test.h"
#include "dialogs_fake.h"
#include "uFontCheck.h"
#include "uSqlExecute.h"

namespace {

class ChineseFontTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
    }
    TRecordingDialogs dialogs_;
    TDialogsScope scope_{&dialogs_};
};

TEST_F(ChineseFontTest, TheSetUpInstallsAFontThatDrawsTheConsolesTexts)
{
    EXPECT_FALSE(ChineseFontFamilies().isEmpty()) << "install the package " << ChineseFontPackage;
    EXPECT_TRUE(CheckChineseFont(ChineseFontFamilies()));
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ConsoleFolder + QLDebugLogFile));
}

TEST_F(ChineseFontTest, WithoutOneTheLogAndOneWarningNameThePackageToInstall)
{
    EXPECT_FALSE(CheckChineseFont({}));
    ASSERT_EQ(dialogs_.calls.size(), 1);
    EXPECT_TRUE(dialogs_.calls[0].contains("apt-get install fonts-wqy-zenhei")) << dialogs_.calls[0].toStdString();
    EXPECT_EQ(dialogs_.icons[0], TMsgIcon::Warning);
    const QList<QByteArray> lines = ReadBytes(ConsoleFolder + QLDebugLogFile).split('\n');
    ASSERT_EQ(lines.size(), 2) << "one line and its end";
    EXPECT_TRUE(lines[0].contains("No font covers Simplified Chinese") && lines[0].contains("fonts-wqy-zenhei"))
        << lines[0].toStdString();
}

}  // namespace
