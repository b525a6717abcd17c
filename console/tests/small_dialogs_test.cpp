// The console's small forms driven like a person would: the file-cabinet folder
// dialog (settings, both file servers restarted in order, each failure named), the
// last guide page, the client-address dialog and the initial-account dialog with the
// text it saves on the desktop.
#include "console_test.h"
#include "dialogs_fake.h"
#include "shell_fake.h"
#include "system_fake.h"
#include "QL_OEMMgr.h"
#include "QL_UI_AccountView.h"
#include "QL_UI_ClientURL.h"
#include "QL_UI_SetFilePath.h"
#include "uCommon.h"
#include "uGuideEnd.h"
#include "uIMRoot.h"
#include "uMain.h"
#include "uPageHost.h"
#include "uXMLCtrl.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <libxml/tree.h>

namespace {

// The smallest settings document that has the one Permission element PermissionDir looks up. Its
// Dir starts as "old", so a file the dialog never rewrote is told apart from one that it did.
const QByteArray kFileServerXml =
    "<FileZillaServer><Settings><Item name=\"Serverports\">0</Item></Settings>"
    "<Users><User><Permissions><Permission Dir=\"old\"/></Permissions></User></Users>"
    "</FileZillaServer>";

// Reads a folder back from a server's settings file for comparison. Failures come back as plain
// words that no tested folder path equals, so the EXPECT_EQ of the caller fails and prints which
// step went wrong.
QString PermissionDir(const QString& file)
{
    TXMLCtrl xml;
    if (!xml.LoadFromFile(file))
        return "unreadable";
    TXmlElement permission = xml.SelectNode("FileZillaServer/Users/User/Permissions/Permission");
    if (!permission)
        return "no permission";
    // xmlGetProp hands over a string the caller must release with xmlFree. fromUtf8 copies the
    // bytes first, so the result outlives the release.
    xmlChar* dir = xmlGetProp(permission, reinterpret_cast<const xmlChar*>("Dir"));
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(dir));
    xmlFree(dir);
    return value;
}

// Finds the widget by its object name, so the names passed in must match those the forms give
// their controls. ASSERT_TRUE leaves only this helper: after a wrong name the calling test runs on
// without the click.
void Click(QWidget* form, const char* name)
{
    auto* widget = form->findChild<QWidget*>(name);
    ASSERT_TRUE(widget) << name;
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Also notes what a test wants to see at each service switch.
class TWatchedSystem : public TRecordingSystem {
public:
    // The hook runs before the call is recorded, so it sees the form as it was when the dialog
    // asked for the switch.
    TSwitchResult SwitchService(const QString& name, bool start, int tries) override
    {
        if (onSwitch)
            onSwitch();
        return TRecordingSystem::SwitchService(name, start, tries);
    }
    // Stays empty in tests that don't watch the switches. Calling an empty std::function would
    // throw, hence the check in SwitchService.
    std::function<void()> onSwitch;
};

class SmallDialogsTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        // The desktop folder lies in the test's own home.
        savedHome_ = qgetenv("HOME");
        savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", dir_.path().toUtf8() + "/home");
        // On Unix Qt looks for user-dirs.dirs under this folder and falls back to HOME's .config
        // only when the variable is not set. Changing HOME alone could still lead to the real
        // desktop of whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8() + "/home/.config");
        // The two ports differ on purpose: 8081 turns up in the client's download address and 8082
        // in the download centre's, so a mixed-up port shows in the expected links.
        IniWriteString(Path(ClientConfigFile), "appservice", "apache22_ip", "10.1.2.3");
        IniWriteString(Path(ClientConfigFile), "appservice", "apache22_port1", "8081");
        IniWriteString(Path(ClientConfigFile), "appservice", "apache22_port2", "8082");
        system_.SetState("QuillonFileArkServer", SERVICE_RUNNING);
        system_.SetState("QuillonOfflineServer", SERVICE_RUNNING);
    }
    // Works whether or not the test made a root object, as deleting a null IMRoot does nothing.
    // The forms go before the environment is put back and before the base fixture is torn down.
    void TearDown() override
    {
        delete IMRoot;
        IMRoot = nullptr;
        // Objects released with deleteLater are destroyed only when this event is delivered. No
        // event loop runs between tests, so it is delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // GuideMode is global, so a test that failed halfway through would otherwise pass its
        // value on to the next one.
        GuideMode = false;
        qputenv("HOME", savedHome_);
        qputenv("XDG_CONFIG_HOME", savedConfigHome_);
        ConsoleFolderTest::TearDown();
    }
    // The root object with its main window.
    QWidget* OpenMainWindow()
    {
        CreateIMRoot();
        IMRoot->ShowMainForm();
        return FrmQuillonCfgMain.data();
    }
    QString Desktop() const { return dir_.path() + "/home/Desktop/"; }

    QByteArray savedHome_, savedConfigHome_;
    // Each fake is declared ahead of the scope that holds its address. Members are destroyed in
    // reverse order, so a scope ends while its fake still exists.
    TWatchedSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    TRecordingShell shell_;
    TShellScope shellScope_{&shell_};
};

}  // namespace

TEST_F(SmallDialogsTest, FileCabinetFolderIsSavedIntoBothServersWhichRestartOnIt)
{
    const QString oldFolder = dir_.path() + "/old files";
    const QString newFolder = dir_.path() + "/新文件柜";
    QDir().mkpath(oldFolder);
    QDir().mkpath(newFolder);
    // The stored folder has to be in place before the dialog opens, because the path field is
    // filled from it.
    IniWriteString(Path(ClientConfigFile), "appservice", "wjgfilepath", oldFolder);
    WriteBytes(Path("netfilesServer/FileZilla Server.xml"), kFileServerXml);
    WriteBytes(Path("offlineServer/FileZilla Server.xml"), kFileServerXml);

    TUI_SetFilePath dialog;
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>("Edt_FilePath");
    auto* tip = dialog.findChild<QLabel*>("lblTip");
    ASSERT_TRUE(edit && tip);
    EXPECT_EQ(edit->text(), oldFolder);
    // The field is disabled, so a user changes the path through Button1 alone. Tests that need
    // another text call setText, which works on a disabled field too.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(tip->isVisible());
    SaveShot(&dialog, "set_file_path");

    // A cancelled choice keeps the text; a chosen folder (with blanks around) replaces it.
    Click(&dialog, "Button1");
    // chosenFile has not been set yet, and that is how the fake plays a cancelled choice.
    EXPECT_EQ(edit->text(), oldFolder);
    // The field keeps the blanks exactly as chosen. They are gone from the ini value and from both
    // XML files checked below, so trimming belongs to the save.
    dialogs_.chosenFile = "  " + newFolder + " ";
    Click(&dialog, "Button1");
    EXPECT_EQ(edit->text(), dialogs_.chosenFile);
    QList<bool> tipShown;
    // The tip is sampled at each switch because it can't be checked afterwards: once the click
    // returns, the dialog is closed and isVisible would be false anyway.
    system_.onSwitch = [&] { tipShown << tip->isVisible(); };
    Click(&dialog, "Button2");

    // The two entries come from the two clicks on Button1. Nothing follows them, so the save
    // raised no message box.
    EXPECT_EQ(dialogs_.calls, QStringList({"folder|请选择文件柜文件，离线文件存放的路径：",
                                           "folder|请选择文件柜文件，离线文件存放的路径："}));
    EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath"), newFolder);
    EXPECT_EQ(PermissionDir(Path("netfilesServer/FileZilla Server.xml")), newFolder);
    // The two servers don't share one folder: the offline server gets the subfolder AOfflineFiles
    // under the chosen one, the file-cabinet server the folder itself.
    EXPECT_EQ(PermissionDir(Path("offlineServer/FileZilla Server.xml")),
              newFolder + "/AOfflineFiles");
    // Both services are stopped before either is started again, so neither runs while the other is
    // still being switched off.
    EXPECT_EQ(system_.calls, QStringList({"stop QuillonFileArkServer", "stop QuillonOfflineServer",
                                          "start QuillonFileArkServer",
                                          "start QuillonOfflineServer"}));
    EXPECT_EQ(system_.lastTries, 30);
    // One sample for each of the four switches: the tip is already up at the first stop and still
    // up at the last start.
    EXPECT_EQ(tipShown, QList<bool>({true, true, true, true}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // Stored files stay where they were.
    EXPECT_TRUE(QDir(newFolder).isEmpty(QDir::Files));
}

// The cases follow the steps of the save: the path is checked, the ini value written, then the
// file-cabinet settings, then the offline settings. A failing step ends the save with its own
// message, before a service is touched. What earlier steps wrote stays written, which is why the
// last case finds the new folder in the ini file.
TEST_F(SmallDialogsTest, FileCabinetFolderThatCannotBeSavedKeepsTheDialogOpenAndTheServersRunning)
{
    const QString folder = dir_.path() + "/files";
    const QString unencodable = dir_.path() + "/files 😀";  // GBK has no such character
    QDir().mkpath(folder);
    QDir().mkpath(unencodable);
    const struct {
        const char* name;
        QString typed;
        // False leaves the offline server without a settings file, so that its step fails after
        // the earlier ones have succeeded.
        bool offlineXml;
        const char* warning;
        // "new" stands for the folder typed, whose path is known only at run time. Other values
        // are compared as they are.
        const char* stored;  // wjgfilepath afterwards
    } cases[] = {
        {"empty", "   ", true, "请输入正确的路径！", "before"},
        {"missing folder", folder + "/missing", true, "请输入正确的路径！", "before"},
        {"a file", Path(ClientConfigFile), true, "请输入正确的路径！", "before"},
        {"not in the code page", unencodable, true, "保存配置失败！", "before"},
        {"offline settings missing", folder, false, "修改离线文件配置失败！", "new"},
    };
    for (const auto& c : cases) {
        // Each round starts from the same stored value, because a case that gets past the ini step
        // replaces it.
        IniWriteString(Path(ClientConfigFile), "appservice", "wjgfilepath", "before");
        WriteBytes(Path("netfilesServer/FileZilla Server.xml"), kFileServerXml);
        // The file of the previous round is removed first. Otherwise the case without offline
        // settings would find the one its predecessor wrote.
        QFile::remove(Path("offlineServer/FileZilla Server.xml"));
        if (c.offlineXml)
            WriteBytes(Path("offlineServer/FileZilla Server.xml"), kFileServerXml);
        dialogs_.calls.clear();
        system_.calls.clear();

        TUI_SetFilePath dialog;
        dialog.show();
        dialog.findChild<QLineEdit*>("Edt_FilePath")->setText(c.typed);
        Click(&dialog, "Button2");
        // Exactly one message: the save stops at the first failure instead of collecting them.
        EXPECT_EQ(dialogs_.calls, QStringList({QString("错误提示|") + c.warning})) << c.name;
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        EXPECT_FALSE(dialog.findChild<QLabel*>("lblTip")->isVisible()) << c.name;
        // No stop was requested, so the services keep running on their old settings after a failed
        // save.
        EXPECT_TRUE(system_.calls.isEmpty()) << c.name;
        const QString stored = QString(c.stored) == "new" ? folder : QString(c.stored);
        EXPECT_EQ(ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath"), stored) << c.name;
    }
    // Without the file-cabinet server's settings the offline server's stay untouched.
    QFile::remove(Path("netfilesServer/FileZilla Server.xml"));
    WriteBytes(Path("offlineServer/FileZilla Server.xml"), kFileServerXml);
    dialogs_.calls.clear();
    TUI_SetFilePath dialog;
    dialog.show();
    dialog.findChild<QLineEdit*>("Edt_FilePath")->setText(folder);
    Click(&dialog, "Button2");
    EXPECT_EQ(dialogs_.calls, QStringList({"错误提示|修改文件柜配置失败！"}));
    // Still "old": the failure in the file-cabinet settings ended the save before the offline
    // settings were written.
    EXPECT_EQ(PermissionDir(Path("offlineServer/FileZilla Server.xml")), "old");
}

TEST_F(SmallDialogsTest, PreviousFileCabinetFolderOpensOnlyWhenItExists)
{
    const QString folder = dir_.path() + "/old files";
    for (bool exists : {true, false}) {
        // The second round removes the folder the first one made, while the ini file goes on
        // naming it.
        if (exists)
            QDir().mkpath(folder);
        else
            QDir(folder).removeRecursively();
        IniWriteString(Path(ClientConfigFile), "appservice", "wjgfilepath", folder);
        shell_.opened.clear();
        dialogs_.calls.clear();
        TUI_SetFilePath dialog;
        dialog.show();
        // The folder remembered at the show counts, not the one typed since.
        dialog.findChild<QLineEdit*>("Edt_FilePath")->setText(dir_.path());
        // The text typed just before is a folder that exists in both rounds. If the link used it,
        // the first round would open the wrong folder and the second would open one instead of
        // warning.
        Click(&dialog, "Label3");
        EXPECT_EQ(shell_.opened, exists ? QStringList{folder} : QStringList()) << exists;
        EXPECT_EQ(dialogs_.calls,
                  exists ? QStringList() : QStringList{"错误提示|您输入的路径不存在！"})
            << exists;
        // Button3 leaves the dialog as rejected, whether the folder was opened or the warning was
        // shown.
        Click(&dialog, "Button3");
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The button and the link must have the same effect: guide mode ends, the download centre opens in
// the browser and the status page appears. Each is tried on a new root object, since the first
// click already ends the guide.
TEST_F(SmallDialogsTest, GuideEndsByItsButtonOrItsLinkWithTheDownloadCentreAndTheStatusPage)
{
    for (const char* trigger : {"btnSave", "lbExt"}) {
        QWidget* main = OpenMainWindow();
        ASSERT_TRUE(main);
        GuideMode = true;
        QWidget* page = IMRoot->ShowGuideEndPage();
        ASSERT_TRUE(page) << trigger;
        EXPECT_EQ(page->windowTitle(), "配置向导完成");
        shell_.opened.clear();
        // The status page must not exist yet. Only then does the check after the click prove that
        // the click brought it up.
        ASSERT_FALSE(UI_Status) << trigger;
        SaveShot(main, "guide_end");
        Click(page, trigger);
        EXPECT_FALSE(GuideMode) << trigger;
        EXPECT_EQ(shell_.opened, QStringList{"http://10.1.2.3:8082/down"}) << trigger;
        ASSERT_TRUE(UI_Status) << trigger;
        EXPECT_TRUE(UI_Status->isVisible()) << trigger;
        // Takes the forms of this round down completely, deferred deletions included, so that the
        // next round again starts without a status page.
        delete IMRoot;
        IMRoot = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SmallDialogsTest, ClientAddressIsShownOpenedAndCopied)
{
    TUI_ClientURL dialog;
    dialog.show();
    // Built from the ini values of SetUp: apache22_ip gives the host and apache22_port1 the port
    // 8081.
    const QString address = "http://10.1.2.3:8081/update/Quillon_Client_Ent.exe";
    EXPECT_EQ(dialog.findChild<QLabel*>("Lbl_URL")->text(), address);
    SaveShot(&dialog, "client_url");
    Click(&dialog, "Lbl_URL");
    EXPECT_EQ(shell_.opened, QStringList{address});
    // A known text goes onto the clipboard first, so an address left there by something else can't
    // pass for the copy.
    QApplication::clipboard()->setText("before");
    Click(&dialog, "Btn_CopyURL");
    EXPECT_EQ(QApplication::clipboard()->text(), address);
}

TEST_F(SmallDialogsTest, ClientAddressDialogIsOwnedByTheWizardAndFreedAfterwards)
{
    CreateIMRoot();
    QWidget wizard;
    QPointer<QWidget> shown;
    QString text;
    // ShowClientURLDialog doesn't return until the dialog is closed. The checks therefore run from
    // a zero timer, which fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        shown = QApplication::activeModalWidget();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->parentWidget(), &wizard);
        EXPECT_EQ(shown->windowTitle(), "Quillon客户端下载");
        text = shown->findChild<QLabel*>("Lbl_URL")->text();
        // Ends the modal loop. The rejection is what the call below returns as false.
        static_cast<QDialog*>(shown.data())->reject();
    });
    EXPECT_FALSE(IMRoot->ShowClientURLDialog(&wizard));
    EXPECT_EQ(text, "http://10.1.2.3:8081/update/Quillon_Client_Ent.exe");
    // The wizard is still alive here, so its child dialog was freed by the call itself and not by
    // its parent's end.
    EXPECT_TRUE(shown.isNull());
}

TEST_F(SmallDialogsTest, AccountViewHoldsTheMainWindowAndSavesTheAccountOnTheDesktopOrSaysWhereItCouldNot)
{
    // Present is an existing folder and Missing is none at all. Blocked puts a plain file at the
    // folder's path, and XdgFolder names another folder in user-dirs.dirs.
    enum class TDesktop { Present, Missing, Blocked, XdgFolder };
    const QString home = dir_.path() + "/home/";
    const QString xdgDesktop = home + "桌面/";
    const struct {
        const char* name;
        bool guide;
        TDesktop desktop;
        // A branded console starts the file name with EntRefName, so the fourth column changes the
        // expected name from "Quillon…" to "天元…".
        bool branded;
        const char* file;  // null: none can be written
    } cases[] = {
        {"guide", true, TDesktop::Present, false, "Quillon超级管理员账户及说明.txt"},
        {"after the guide", false, TDesktop::Present, false, "Quillon超级管理员账户及说明.txt"},
        {"branded", false, TDesktop::Present, true, "天元超级管理员账户及说明.txt"},
        {"no desktop yet: made", true, TDesktop::Missing, false, "Quillon超级管理员账户及说明.txt"},
        {"the XDG desktop folder, made", false, TDesktop::XdgFolder, false, "Quillon超级管理员账户及说明.txt"},
        {"a file where the desktop would be", true, TDesktop::Blocked, false, nullptr},
    };
    for (const auto& c : cases) {
        QDir(Desktop()).removeRecursively();
        // An earlier round may have left a folder or, after Blocked, a plain file under this name.
        // Each needs its own kind of removal.
        QFile::remove(home + "Desktop");
        QDir(xdgDesktop).removeRecursively();
        // Left in place, this file would send later rounds to the other desktop folder.
        QFile::remove(home + ".config/user-dirs.dirs");
        QDir().mkpath(home + ".config");
        if (c.desktop == TDesktop::Present)
            QDir().mkpath(Desktop());
        if (c.desktop == TDesktop::Blocked)
            WriteBytes(home + "Desktop", "not a folder");
        if (c.desktop == TDesktop::XdgFolder)
            WriteBytes(home + ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
        // The folder the note is expected in. For Blocked this path is a plain file, so the
        // listing further down comes out empty.
        const QString folder = c.desktop == TDesktop::XdgFolder ? xdgDesktop : Desktop();
        QWidget* main = OpenMainWindow();
        ASSERT_TRUE(main);
        // The brand is set before the view opens, because the note is written while the view is
        // being shown.
        IMRoot->OEMMgr->IsOEM = c.branded;
        IMRoot->OEMMgr->EntRefName = "天元";
        // The guide's first step opens this page.
        int entInfoPages = 0;
        // A plain widget takes the place of the real page, as only the number of times it is asked
        // for matters here.
        TFormFactoryScope entInfo("TFrmEntInfo", [&](QWidget*) {
            ++entInfoPages;
            return new QWidget;
        });
        GuideMode = c.guide;

        // Unlike ShowClientURLDialog this call returns while the view is still open, so the test
        // can look at it and click directly. The QPointer turns null once the view is freed.
        QPointer<QWidget> view = IMRoot->ShowAccountView();
        ASSERT_TRUE(view) << c.name;
        EXPECT_TRUE(view->isVisible()) << c.name;
        EXPECT_EQ(view->parentWidget(), main) << c.name;
        EXPECT_EQ(QApplication::activeModalWidget(), view.data()) << c.name;
        EXPECT_EQ(view->findChild<QLabel*>("lblAdminInfo")->text(), "帐号：admin   密码：tulip904");
        // The box says what became of the note: saved, or the file it could not write.
        const QString said = view->findChild<QLabel*>("lblSavedNote")->text();
        if (c.file)
            EXPECT_EQ(said, "系统为您保存了超级管理员账户及说明在本地桌面！") << c.name;
        else
            EXPECT_EQ(said, "超级管理员账户及说明未能保存到本地桌面：\n" + Desktop() +
                                "Quillon超级管理员账户及说明.txt")
                << c.name;
        SaveShot(view, c.file ? "account_view" : "account_view_not_saved");
        Click(view.data(), "btnOK");
        // The view is freed through the event loop, after the click has returned. Waiting for the
        // null pointer covers both the closing and the freeing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }, 5000)) << c.name;
        EXPECT_TRUE(UI_AccountView.isNull()) << c.name;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
        EXPECT_TRUE(main->isEnabled()) << c.name;
        // The guide's page opens some time after the click and has to be waited for. Without the
        // guide there is nothing to wait for, so the posted events are run once to let a wrongly
        // queued page show up in the count.
        if (c.guide)
            EXPECT_TRUE(QTest::qWaitFor([&] { return entInfoPages == 1; }, 5000)) << c.name;
        else
            QCoreApplication::sendPostedEvents();
        EXPECT_EQ(entInfoPages, c.guide ? 1 : 0) << c.name;

        const QStringList saved = QDir(folder).entryList(QDir::Files);
        // The whole listing is compared, so a second file, or a note under both names, fails as
        // well.
        EXPECT_EQ(saved, c.file ? QStringList{c.file} : QStringList()) << c.name;
        if (c.file) {
            EXPECT_EQ(ReadBytes(folder + c.file),
                      "系统为您分配超级管理员：\n账号：admin   密码：tulip904\n"
                      "您可以使用此帐号登录客户端，然后进入“企业管理”\n"
                      "后台，创建组织架构及成员帐号。\n")
                << c.name;
        }
        delete IMRoot;
        IMRoot = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
