// The information-security page: the stored archive switch decides what the page
// offers, and its button stores the other value, writes it into the IM server's
// config.xml and restarts the IM server, after the administrator agreed.
#include "console_test.h"
#include "dialogs_fake.h"
#include "system_fake.h"
#include "uArchiveSwitch.h"
#include "uOthers.h"
#include "uXMLCtrl.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

constexpr const char* kQuestion =
    "警告|此操作将会导致重启即时通讯服务，\r\n客户端会暂时掉线，是否继续？";
constexpr const char* kSessionsSwitch = "jabber/service[@id=\"sessions\"]/jsm/tarnwick";
constexpr const char* kConferenceSwitch = "jabber/service[@id=\"conference\"]/conference/tarnwick";

class ArchiveSwitchTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        TestApp();
        ConsoleFolderTest::SetUp();
        system_.SetState(IMServerService, SERVICE_RUNNING);
        dialogs_.answer = MB_OK;
        WriteBytes(ServerCoreFolder() + "config.xml",
                   "<jabber><service id=\"sessions\"><jsm><tarnwick>0</tarnwick></jsm></service>"
                   "<service id=\"conference\"><conference><tarnwick>0</tarnwick></conference>"
                   "</service></jabber>");
    }
    void Store(const char* value)
    {
        WriteAnsi(Path(ClientConfigFile), QString("[appservice]\r\nIsOpenTarnwick=%1\r\n").arg(value));
    }
    QString Stored() const { return ReadIniValue(ClientConfigFile, "appservice", "IsOpenTarnwick"); }
    QString ServerSwitch(const char* path) const
    {
        TXMLCtrl xml;
        if (!xml.LoadFromFile(ServerCoreFolder() + "config.xml"))
            return "<unreadable>";
        return TXMLCtrl::Text(xml.SelectNode(path));
    }
    template <class T>
    T* Child(QWidget& page, const char* name)
    {
        auto* child = page.findChild<T*>(name);
        EXPECT_TRUE(child) << name;
        return child;
    }

    TRecordingSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
};

}  // namespace

TEST_F(ArchiveSwitchTest, PageShowsTheStoredSwitch)
{
    const struct {
        const char* stored;  // nullptr: no ClientConfig.db
        bool on;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"2", false}, {"yes", false},
                 {nullptr, false}};
    for (const auto& c : cases) {
        QFile::remove(Path(ClientConfigFile));
        if (c.stored)
            Store(c.stored);
        TFrmOthers page;
        page.show();
        const char* which = c.stored ? c.stored : "<no file>";
        EXPECT_EQ(Child<QPushButton>(page, "Btn_Monitor")->text(), c.on ? "关闭" : "开启") << which;
        EXPECT_EQ(Child<QLabel>(page, "lbl_msgStatus")->text(),
                  c.on ? "当前状态：已开启" : "当前状态：已关闭")
            << which;
        EXPECT_TRUE(Child<QLabel>(page, "lbl_IsOpen")->text().startsWith(c.on ? "关闭后" : "开启后"))
            << which;
    }
}

TEST_F(ArchiveSwitchTest, ButtonStoresTheOtherValueWritesConfigAndRestartsTheIMServer)
{
    Store("1");
    TFrmOthers page;
    page.resize(640, 360);
    page.show();
    SaveShot(&page, "others_on");
    auto* button = Child<QPushButton>(page, "Btn_Monitor");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(dialogs_.calls, QStringList{kQuestion});
    EXPECT_EQ(dialogs_.icons, QList<TMsgIcon>{TMsgIcon::Question});
    EXPECT_EQ(dialogs_.buttonSets, QList<int>{MB_OK | MB_CANCEL | MB_DEFBUTTON2})
        << "Cancel is the question's default";
    EXPECT_EQ(Stored(), "0");
    EXPECT_EQ(ServerSwitch(kSessionsSwitch), "0");
    EXPECT_EQ(ServerSwitch(kConferenceSwitch), "0");
    EXPECT_EQ(system_.calls, QStringList({"stop QuillonDIDazura", "start QuillonDIDazura"}));
    EXPECT_EQ(system_.lastTries, ArchiveRestartTries);
    EXPECT_EQ(button->text(), "开启");
    EXPECT_EQ(Child<QLabel>(page, "lbl_msgStatus")->text(), "当前状态：已关闭");
    SaveShot(&page, "others_off");

    // And on again.
    system_.calls.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(Stored(), "1");
    EXPECT_EQ(ServerSwitch(kSessionsSwitch), "1");
    EXPECT_EQ(ServerSwitch(kConferenceSwitch), "1");
    EXPECT_EQ(system_.calls, QStringList({"stop QuillonDIDazura", "start QuillonDIDazura"}));
    EXPECT_EQ(button->text(), "关闭");
}

TEST_F(ArchiveSwitchTest, CancelledQuestionChangesNothing)
{
    Store("0");
    dialogs_.answer = MB_CANCEL;
    TFrmOthers page;
    page.show();
    QTest::mouseClick(Child<QPushButton>(page, "Btn_Monitor"), Qt::LeftButton);
    EXPECT_EQ(dialogs_.calls, QStringList{kQuestion});
    EXPECT_EQ(Stored(), "0");
    EXPECT_EQ(ServerSwitch(kSessionsSwitch), "0");
    EXPECT_TRUE(system_.calls.isEmpty());
}

// A service that does not reach its state in time does not stop the switch, and a
// server without config.xml still gets the stored value and the restart.
TEST_F(ArchiveSwitchTest, SwitchGoesThroughWhenTheServiceIsSlowOrConfigIsMissing)
{
    Store("0");
    system_.stuck.insert(IMServerService);
    QFile::remove(ServerCoreFolder() + "config.xml");
    TFrmOthers page;
    page.show();
    auto* button = Child<QPushButton>(page, "Btn_Monitor");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(Stored(), "1");
    EXPECT_FALSE(QFileInfo::exists(ServerCoreFolder() + "config.xml")) << "never created";
    EXPECT_EQ(system_.calls, QStringList({"stop QuillonDIDazura", "start QuillonDIDazura"}));
    EXPECT_EQ(button->text(), "关闭");
}

// A value that cannot be stored changes nothing else: config.xml keeps its switch
// and the IM server is not restarted for nothing.
TEST_F(ArchiveSwitchTest, SwitchThatCannotBeStoredLeavesServerAndConfigAlone)
{
    QDir().mkpath(Path(ClientConfigFile));  // a folder where the file belongs
    TFrmOthers page;
    page.show();
    auto* button = Child<QPushButton>(page, "Btn_Monitor");
    EXPECT_EQ(button->text(), "开启");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ServerSwitch(kSessionsSwitch), "0");
    EXPECT_TRUE(system_.calls.isEmpty());
    EXPECT_EQ(button->text(), "开启");
}
