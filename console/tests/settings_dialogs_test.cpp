// The two settings dialogs as forms, without a database: the values the database
// dialog refuses before it connects, the stored settings it shows, and what the
// address dialog shows for each button that opens it through the root object.
// With SHOTS naming a folder, the dialogs are saved there as pictures.
#include "QL_UI_Config.h"
#include "QL_UI_SaveDBConfig.h"
#include "console_test.h"
#include "dialogs_fake.h"
#include "system_fake.h"
#include "uConfig.h"
#include "uIMRoot.h"
#include "uMain.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using TTree = QMap<QString, QByteArray>;

// Each test gets a fresh folder with stored database settings, while the two scopes put recorders
// in place of the system and the message dialogs. Each recorder is declared before its scope:
// members are destroyed in reverse order, so a scope ends while the recorder it points to still
// exists.
class SettingsDialogsTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        TestApp();
        QDir().mkpath(Path(WebConfFolder));  // the web application's folder, as installed
        // A fatal failure here keeps the test body from running on settings that were never
        // stored. The quote in the password must come back unchanged when the dialog shows it.
        ASSERT_TRUE(SaveDBConfig("10.0.0.9", "3310", "quillon", "p'w"));
    }
    // Maps the path of each file below the test folder, hidden ones included, to its bytes.
    // Comparing two such maps reveals a file that was added, removed or changed; empty folders do
    // not appear.
    TTree Tree() const
    {
        TTree tree;
        QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            tree.insert(path, ReadBytes(path));
        }
        return tree;
    }

    TRecordingSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
};

TEST_F(SettingsDialogsTest, DatabaseDialogRefusesValuesWithTheirWarnings)
{
    const struct {
        const char* ip;
        const char* port;
        const char* user;
        const char* password;
        const char* warning;
        const char* focus;
        const char* ipAfter;
    } cases[] = {
        {"db.example", "3306", "u", "p", "输入的IP地址无效！请输入正确IP！", "edtip", "db.example"},
        {"10.0.0.256", "3306", "u", "p", "输入的IP地址无效！请输入正确IP！", "edtip", "10.0.0.256"},
        {" 127.0.0.1 ", "3306", "u", "p", "系统不接受此IP：127.0.0.1,请重新输入！", "edtip", ""},
        {"10.0.0.5", " ", "u", "p", "请输入端口！", "edtport", "10.0.0.5"},
        {"10.0.0.5", "3306", "  ", "p", "请输入数据库账号！", "edtDbuser", "10.0.0.5"},
        {"10.0.0.5", "3306", "u", " ", "数据库密码不能为空！", "edtDBPassword", "10.0.0.5"},
    };
    const TTree before = Tree();
    for (const auto& c : cases) {
        TUI_SaveDBConfig dialog(nullptr);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        dialog.edtip->setText(c.ip);
        // With no validator on the field, the row with a blank port puts its single space before
        // the check made on saving.
        dialog.edtport->setValidator(nullptr);
        dialog.edtport->setText(c.port);
        dialog.edtDbuser->setText(c.user);
        dialog.edtDBPassword->setText(c.password);
        dialogs_.calls.clear();
        QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
        // Comparing the whole list also fails on a second message. An entry is the title and the
        // text joined by a bar.
        EXPECT_EQ(dialogs_.calls, QStringList{QString("错误提示|") + c.warning}) << c.ip;
        EXPECT_EQ(dialog.edtip->text(), c.ipAfter);
        EXPECT_EQ(dialog.focusWidget()->objectName(), c.focus) << c.ip;
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.btnSave->isEnabled());
    }
    // The system recorder is not cleared inside the loop, so this one check covers all the rows.
    EXPECT_TRUE(system_.calls.isEmpty());
    EXPECT_EQ(Tree(), before) << "nothing written";
}

TEST_F(SettingsDialogsTest, DatabaseDialogShowsTheStoredSettingsAndTakesDigitsOnlyAsPort)
{
    TUI_SaveDBConfig dialog(nullptr);
    dialog.show();
    EXPECT_EQ(dialog.edtip->text(), "10.0.0.9");
    EXPECT_EQ(dialog.edtport->text(), "3310");
    EXPECT_EQ(dialog.edtDbuser->text(), "quillon");
    EXPECT_EQ(dialog.edtDBPassword->text(), "p'w");
    EXPECT_EQ(dialog.edtDBPassword->echoMode(), QLineEdit::Password);
    SaveShot(&dialog, "database_settings");
    // Set by hand, so that the picture shows the restart notice without a restart.
    dialog.lblTip->setText("正在重启即时通讯服务器，请稍候......");
    SaveShot(&dialog, "database_settings_restarting");
    dialog.edtport->clear();
    // Typed keys pass the field's input check one at a time: "a" and "-" are dropped and 3306
    // remains. The stored 3310 is cleared first, or the digits would be added to it.
    QTest::keyClicks(dialog.edtport, "33a0-6");
    EXPECT_EQ(dialog.edtport->text(), "3306");
}

TEST_F(SettingsDialogsTest, AddressDialogShowsTheTextsOfItsButton)
{
    // The two addresses differ, so a dialog that read the other button's setting would fail.
    WriteAnsi(Path(ClientConfigFile), "[jabber]\r\njabber_ip=10.0.0.5\r\n"
                                      "[appservice]\r\nWLan_ip=im.example.com\r\n");
    // Replaces the settings from SetUp before the root object is created, so a connection attempt
    // stays on this machine.
    ASSERT_TRUE(SaveDBConfig("127.0.0.1", "1", "quillon", "x"));  // nothing listens there
    CreateIMRoot();
    IMRoot->ShowMainForm();
    const struct {
        const char* button;
        const char* caption;
        const char* address;
        const char* label;
        const char* tip;
        bool cancel;
    } cases[] = {
        {"Btn_IMcfg", "即时通讯服务", "10.0.0.5", "IP地址：", "当前服务器IP地址  ", false},
        {"Btn_WLanIPcfg", "公网配置", "im.example.com", "域名或IP：", "域名 或 公网IP地址  ", true},
    };
    for (const auto& c : cases) {
        // The values are copied out because the dialog is gone by the time they are compared.
        // enterSaved starts as true, so the test also fails if the callback stops before its check
        // of the Return key.
        QString caption, address, label, tip;
        bool cancel = false, ownedByMain = false, enterSaved = true;
        // ShowConfigIPDialog blocks until its dialog closes, so the callback is queued beforehand
        // and runs inside the modal loop. The ASSERT leaves only the lambda, not the test.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            caption = dialog->windowTitle();
            address = dialog->findChild<QLineEdit*>("IpEdt")->text();
            label = dialog->findChild<QLabel*>("Label1")->text();
            tip = dialog->findChild<QLabel*>("lblTip")->text();
            // Has to be read while the dialog is open, since a child of a hidden window never
            // counts as visible.
            cancel = dialog->findChild<QPushButton*>("btnCancel")->isVisible();
            ownedByMain = dialog->parentWidget() == FrmQuillonCfgMain.data();
            SaveShot(dialog, QString("address_") + c.button);
            dialogs_.calls.clear();
            // A QDialog normally passes Return on to its default button, which could save here.
            // Only the dialog records are cleared first, so a system call made earlier in the test
            // would count as well.
            QTest::keyClick(dialog->findChild<QLineEdit*>("IpEdt"), Qt::Key_Return);
            enterSaved = !dialogs_.calls.isEmpty() || !system_.calls.isEmpty() || !dialog->isVisible();
            // Ends the modal loop; without it ShowConfigIPDialog would not return. Rejecting is
            // also what makes it return false.
            dialog->reject();
        });
        EXPECT_FALSE(IMRoot->ShowConfigIPDialog(c.button));
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(tip, c.tip);
        EXPECT_EQ(cancel, c.cancel);
        EXPECT_TRUE(ownedByMain);
        EXPECT_FALSE(enterSaved) << "Enter in the address field does nothing";
        EXPECT_TRUE(UI_Config.isNull()) << "freed after it closed";
    }
    delete IMRoot;
    IMRoot = nullptr;
    // Objects released with deleteLater wait for an event loop, and none runs here. Sending these
    // events destroys them now, while the recorders still exist, and not during a later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
