// The LDAP settings page over the shipped templates: loading and resetting the
// stored settings, the field check, a save that writes the settings and restarts
// the configuration server, the field mapping, the daily schedule kept by the
// plug-in, and an immediate synchronisation through the stand-in plug-in for an
// administrator logged in against the private database.
#include "QLSkinTabs.h"
#include "QL_LDAPDLL.h"
#include "config_files.h"
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "ldap_standin.h"
#include "shell_fake.h"
#include "system_fake.h"
#include "uConfigTemplates.h"
#include "uLDAPOper.h"
#include "uWebLinks.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace qt = quillon::testing;

namespace {

constexpr const char* kPhp = "xampp/htdocs/uc/app/config/ldap.php";
constexpr const char* kSaved = "提示|LDAP配置保存成功!";
constexpr const char* kSyncQuestion =
    "提示|同步操作将会丢失您对已经同步过的节点的修改,确定要同步吗?";

// The organisation web page, counting its reloads.
class ReloadCounter : public QWidget {
    Q_OBJECT
public:
    // Being invokable, the method can be called by name through Qt's meta-object, without the
    // caller knowing this class. That needs Q_OBJECT and the moc file included at the end.
    Q_INVOKABLE void ReloadPage() { ++reloads; }
    int reloads = 0;
};

// The fixture hands itself to its base as template argument, which lets the base reach kStem and
// Prepare as static members before any test object exists. Both have to stay public and static for
// that.
class LdapPageTest : public ConsoleDatabaseTest<LdapPageTest> {
public:
    static constexpr const char* kStem = "_kvldap";
    // A second super administrator with a Chinese login name.
    static std::string Prepare(const std::string& suffix)
    {
        // The sync test logs in with this account; its Chinese login name has to come through
        // unchanged from the database to the plug-in.
        return qt::exec("orb5" + suffix,
                        "insert into t_user (PID, AccountID, JID, LoginName, UserName, Password, "
                        "IMPassword, superadmin) values (20, 1, 'li@quillon.local', '李管理', "
                        "'李四', 'pw-li', 'pw-li', '1')");
    }

protected:
    void SetUp() override
    {
        TestApp();
        ConsoleDatabaseTest::SetUp();
        InstallShippedTemplates(ConsoleFolder);
        // The switch starts at 0, so a 1 found later was written by a save, and a 0 after a
        // refused save shows that nothing touched it.
        WriteAnsi(Path(ServerCfgFile), "[LDAP]\nLDAPAuthEnable=0\n");
        WriteBytes(Path(LdapFieldListFile), "mail\r\n  cn \r\n\r\nsAMAccountName\r\n");
        EnsureLdapColumns();
        system_.SetState(LdapConfigServerService, SERVICE_RUNNING);
        // LdapInfo is global and would carry values over from the test before. It is emptied and
        // then loaded from this test's folder, whose ldap.ini holds only the default columns so
        // far.
        LdapInfo = TLDAPInfo();
        LoadLdapSettings();
        CreateRootOnTestDatabases();
    }
    void TearDown() override
    {
        // The page goes first, before the base teardown runs, so it does not outlive what the base
        // takes down.
        page_.reset();
        ConsoleDatabaseTest::TearDown();
    }

    // The stand-in as the console's plug-in, loaded by the root object.
    void InstallPlugin()
    {
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("LDAP_STANDIN"), Path(LDAPProviderFile)));
        IMRoot->LDAPDLL->LoadProvider();
        ASSERT_NE(IMRoot->LDAPDLL->ProviderIntf(), nullptr);
    }
    template <class F>
    F StandIn(const char* name)
    {
        // F is the complete function pointer type. A lookup by name cannot check it, so it has to
        // agree exactly with the exported function.
        return StandInFunction<F>(Path(LDAPProviderFile), name);
    }
    int StandInSyncs(QString* admin = nullptr)
    {
        int created = 0, alive = 0, syncs = 0;
        bool ownThread = false;
        char name[64] = {};
        StandIn<void (*)(int*, int*, int*, bool*, char*, int)>("StandInCounts")(
            &created, &alive, &syncs, &ownThread, name, sizeof name);
        if (admin)
            *admin = QString::fromUtf8(name);
        return syncs;
    }

    TUI_LDAPOper& Page()
    {
        // The page reads the stored settings when it is built and shown, so tests write their
        // files before the first call. After page_.reset() the next call builds a new page, and
        // child pointers taken earlier are no longer valid.
        if (!page_) {
            page_ = std::make_unique<TUI_LDAPOper>();
            page_->resize(760, 520);
            page_->show();
        }
        return *page_;
    }
    template <class T>
    T* Child(const char* name)
    {
        T* child = Page().findChild<T*>(name);
        // An ASSERT cannot be used in a function that returns a value, so a missing child is
        // reported here with its name and the null is still handed back.
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Edit(const char* name) { return Child<QLineEdit>(name); }
    // Types the text key by key, Chinese included.
    void Type(const char* edit, const QString& text)
    {
        QLineEdit* field = Edit(edit);
        // The old text is selected and deleted first, so an empty text leaves the edit empty.
        // Disabled Qt widgets ignore key events, so the switch has to be on before typing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    void Click(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
    // Ticks or clears the switch as the administrator does.
    void SetSwitch(bool on)
    {
        auto* box = Child<QCheckBox>("chkIsLDAP");
        // The click is skipped when the box is already in the wanted state, since it would toggle
        // it away. The point lies near the left edge at half height, where the tick box is, and
        // not in the free space beside the caption.
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        ASSERT_EQ(box->isChecked(), on);
    }
    void FillServerFields(const QString& port)
    {
        // The blanks around the name are typed on purpose; the save test expects ldap.example
        // without them in ldap.php.
        Type("edtServer", " ldap.example ");
        Type("edtPort", port);
        Type("edtBaseDN", "ou=研发,dc=example,dc=com");
        Type("edtFilter", "(ObjectClass=*)");
        Type("edtUser", "ouadmin");
        // The apostrophe would end a single-quoted PHP string early if the generator did not
        // escape it.
        Type("edtPwd", "s'cret");
    }
    QString Switch() { return ReadIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable"); }
    // Every edit of the server panel enabled and white, or disabled and grey; the
    // switch can be ticked either way.
    void ExpectFields(bool enabled)
    {
        EXPECT_TRUE(Child<QCheckBox>("chkIsLDAP")->isEnabled());
        EXPECT_EQ(Child<QCheckBox>("chkSafeLink")->isEnabled(), enabled);
        // The edits are found through the panel and not by name, so an edit added to the panel
        // later falls under the same rule.
        for (QLineEdit* edit : Child<QWidget>("pnlLDAP")->findChildren<QLineEdit*>()) {
            EXPECT_EQ(edit->isEnabled(), enabled) << S(edit->objectName());
            EXPECT_EQ(edit->palette().color(QPalette::Base),
                      enabled ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF0, 0xF0, 0xF0))
                << S(edit->objectName());
        }
        EXPECT_EQ(Child<QPushButton>("btnColSave")->isEnabled(), enabled);
    }

    // The order of these members matters: each fake stands before the scope that points to it and
    // the page stands last. Members are destroyed in reverse, so a page still open goes before the
    // scopes, and the scopes before the fakes.
    TRecordingDialogs dialogs_;
    TDialogsScope dialogsScope_{&dialogs_};
    TRecordingSystem system_;
    TSystemScope systemScope_{&system_};
    TRecordingShell shell_;
    TShellScope shellScope_{&shell_};
    std::unique_ptr<TUI_LDAPOper> page_;
};

}  // namespace

TEST_F(LdapPageTest, SaveWritesTheSettingsAndRestartsTheConfigurationServer)
{
    const struct {
        const char* what;
        bool on;
        QString port;
        const char* storedPort;
        const char* flag;
    } cases[] = {
        {"LDAP off, no port: not checked", false, "", "389", "0"},
        {"LDAP off, port 0", false, "0", "389", "0"},
        {"LDAP on", true, "636", "636", "1"},
    };
    ReloadCounter webOrg;
    // The global points to a local widget, so it is set back to null before the test ends. The
    // counter lives outside the loop and adds up over the cases.
    FrmWebOrg = &webOrg;
    int saves = 0;
    for (const auto& c : cases) {
        system_.calls.clear();
        system_.pausedMs = 0;
        dialogs_.calls.clear();
        // A new page for each case starts from what the case before has stored, not from leftover
        // field contents.
        page_.reset();
        // Typed while the fields are open, then the switch as the case wants it.
        SetSwitch(true);
        FillServerFields(c.port);
        SetSwitch(c.on);
        // While the box is up the page is still saving, its progress in green.
        QString progress;
        bool buttonsOff = false;
        // The fake calls this while the message box would be open, which is the one moment when
        // the page can be seen in the middle of a save. A look after the click would find the
        // label empty and the buttons enabled again.
        dialogs_.onMessageBox = [&] {
            progress = Child<QLabel>("lblSaveInfo")->text();
            buttonsOff = !Child<QPushButton>("btnSave")->isEnabled() &&
                         !Child<QPushButton>("btnCancel")->isEnabled();
            SaveShot(&Page(), "ldap_page_saving");
        };
        Click("btnSave");
        // The callback refers to variables of this loop pass, so it must not stay in place for the
        // next one.
        dialogs_.onMessageBox = nullptr;
        EXPECT_EQ(progress, "正在重启配置服务") << c.what;
        EXPECT_TRUE(buttonsOff) << c.what;
        EXPECT_EQ(Child<QLabel>("lblSaveInfo")->palette().color(QPalette::WindowText),
                  QColor(0, 0x80, 0));
        EXPECT_EQ(dialogs_.calls, QStringList{kSaved}) << c.what;
        EXPECT_EQ(dialogs_.icons.last(), TMsgIcon::Information);
        EXPECT_EQ(Switch(), c.flag) << c.what;
        EXPECT_EQ(ReadIniValue(LdapIniFile, "ldap", "port"), c.storedPort) << c.what;
        EXPECT_EQ(ReadIniValue(LdapIniFile, "ldap", "userpwd"), "s'cret") << c.what;
        EXPECT_EQ(ReadIniValue(LdapIniFile, "ldap", "basedn"), "ou=研发,dc=example,dc=com");
        // The default port goes only into the file. In the first case ldap.ini holds 389 while
        // LdapInfo keeps the empty text as typed.
        EXPECT_EQ(LdapInfo.port, c.port) << c.what;
        // The order is part of the check: the service is stopped first and then started, once each
        // per save.
        EXPECT_EQ(system_.calls, QStringList({"stop QuillonConfigServer", "start QuillonConfigServer"}))
            << c.what;
        EXPECT_EQ(system_.lastTries, 30);
        EXPECT_EQ(webOrg.reloads, ++saves) << "the organisation web page is reloaded";
        EXPECT_EQ(system_.pausedMs, 1000);
        // PhpString reads the value back out of the generated file, so this compares the password
        // itself and not its escaped form.
        EXPECT_EQ(PhpString(Path(kPhp), "bindpw"), "s'cret") << c.what;
        EXPECT_EQ(PhpString(Path(kPhp), "host"), "ldap.example") << c.what;
        // The page shows what is stored: the switch, and the fields in its state.
        EXPECT_EQ(Child<QCheckBox>("chkIsLDAP")->isChecked(), c.on) << c.what;
        ExpectFields(c.on);
        EXPECT_TRUE(Child<QPushButton>("btnSave")->isEnabled());
        EXPECT_TRUE(Child<QPushButton>("btnCancel")->isEnabled());
        EXPECT_EQ(Child<QLabel>("lblSaveInfo")->text(), "");
    }
    FrmWebOrg = nullptr;
    EXPECT_EQ(ReadBytes(Path(LdapBackupFile)), ReadBytes(Path(LdapIniFile)));
    // This looks at the state after the last case, the one with LDAP on.
    EXPECT_EQ(ReadText(Path("xampp/htdocs/uc/app/config/config.php"))
                  .contains("$config['ldap_login'] = true;"),
              true);
}

TEST_F(LdapPageTest, WrongFieldGetsTheRedNoticeAndNothingIsSaved)
{
    const struct {
        QString port;
        const char* clear;  // an edit emptied after filling, or null
        const char* field;  // the edit whose row gets the notice
        const char* notice;
    } cases[] = {
        {"0", nullptr, "edtPort", "请您输入服务器端口"},
        {"abc", nullptr, "edtPort", "请您输入服务器端口"},
        {"389", "edtServer", "edtServer", "请您输入服务器名称"},
        {"389", "edtPwd", "edtPwd", "请您输入密码"},
    };
    SetSwitch(true);
    // The bytes are kept so that a refused save can be shown to leave the whole file alone, not
    // just the fields typed here.
    const QByteArray ini = ReadBytes(Path(LdapIniFile));
    auto* notice = Child<QLabel>("lblNotice");
    auto* box = Child<QCheckBox>("chkIsLDAP");
    // The switch and the notice can have different parents, so the box is mapped into the notice's
    // coordinates before the centres are compared. Less than 4 pixels apart counts as the same
    // row.
    const auto besideTheSwitch = [&] {
        const QRect switchBox(box->mapTo(notice->parentWidget(), QPoint()), box->size());
        return std::abs(notice->geometry().center().y() - switchBox.center().y()) < 4;
    };
    // The layout settles only while events are handled, so the place is polled for up to 5
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor(besideTheSwitch, 5000)) << "the notice rests beside the switch";
    for (const auto& c : cases) {
        // All fields are filled again for each case, which repairs the one the case before has
        // spoiled; otherwise an earlier problem could be named instead. Port "0" is refused here
        // because the switch is on, while with LDAP off it is saved as 389.
        FillServerFields(c.port);
        // Three blanks must count as an empty field.
        if (c.clear)
            Type(c.clear, "   ");
        Click("btnSave");
        EXPECT_EQ(notice->text(), QString::fromUtf8(c.notice)) << c.field;
        EXPECT_EQ(notice->palette().color(QPalette::WindowText), QColor(Qt::red));
        // Beside the failing field: on its row, right of its edit.
        QLineEdit* edit = Edit(c.field);
        const QRect editBox(edit->mapTo(notice->parentWidget(), QPoint()), edit->size());
        EXPECT_LT(std::abs(notice->geometry().center().y() - editBox.center().y()), 4) << c.field;
        EXPECT_GT(notice->x(), editBox.right()) << c.field;
    }
    SaveShot(&Page(), "ldap_page_notice");
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    EXPECT_TRUE(system_.calls.isEmpty());
    EXPECT_EQ(ReadBytes(Path(LdapIniFile)), ini);
    EXPECT_EQ(Switch(), "0");

    // Put right, the notice goes back and the save goes through.
    FillServerFields("389");
    Click("btnSave");
    EXPECT_EQ(notice->text(), "");
    // Polling is not needed this time: the notice has to be back beside the switch by the time the
    // click returns.
    EXPECT_TRUE(besideTheSwitch());
    EXPECT_EQ(dialogs_.calls, QStringList{kSaved});
    EXPECT_EQ(Switch(), "1");
}

TEST_F(LdapPageTest, ResetShowsTheStoredSettingsAgain)
{
    TLDAPInfo stored;
    stored.server = "dir.example";
    stored.port = "10389";
    stored.userpwd = "pw";
    // The stored switch is off and the page is then ticked by hand, so the reset has to undo the
    // switch as well as the texts.
    SaveLdapSettings(stored, false);
    LoadLdapSettings();
    SetSwitch(true);
    ExpectFields(true);
    Type("edtServer", "typed.example");
    Type("edtPort", "1");
    Click("btnCancel");
    EXPECT_FALSE(Child<QCheckBox>("chkIsLDAP")->isChecked());
    ExpectFields(false);
    EXPECT_EQ(Edit("edtServer")->text(), "dir.example");
    EXPECT_EQ(Edit("edtPort")->text(), "10389");
    EXPECT_EQ(Edit("edtPwd")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    EXPECT_TRUE(system_.calls.isEmpty());

    // Shown again, the page reloads; the first tab comes to the front.
    Type("edtServer", "unsaved");
    // The second tab is chosen first, so that index 0 after showing the page again proves a change
    // back.
    Child<TQLSkinPageControl>("pgcLDAP")->SetTabIndex(1);
    Page().hide();
    Page().show();
    EXPECT_EQ(Edit("edtServer")->text(), "dir.example");
    EXPECT_EQ(Child<TQLSkinPageControl>("pgcLDAP")->TabIndex(), 0);
}

TEST_F(LdapPageTest, MissingTemplateEndsTheSaveWithItsErrorAndWritesNothing)
{
    // With the switch on and all fields valid the check passes, so the save gets as far as the
    // template and fails there.
    QFile::remove(Path(QString("ConfigModel/") + UcWebTemplates + "ldap.php"));
    const QByteArray ini = ReadBytes(Path(LdapIniFile));
    SetSwitch(true);
    FillServerFields("389");
    Click("btnSave");
    // The size is asserted because the next lines index into the list.
    ASSERT_EQ(dialogs_.calls.size(), 1);
    EXPECT_TRUE(dialogs_.calls[0].contains("ldap.php")) << S(dialogs_.calls[0]);
    EXPECT_EQ(dialogs_.icons[0], TMsgIcon::Error);
    // The template failure has to come before the first write: were ldap.ini or the switch written
    // earlier, a failed save would leave settings that do not fit the PHP files.
    EXPECT_EQ(ReadBytes(Path(LdapIniFile)), ini);
    EXPECT_EQ(Switch(), "0");
    EXPECT_TRUE(system_.calls.isEmpty());
    // SetUp loaded a file without a server, so the empty text shows that the typed one did not get
    // into LdapInfo.
    EXPECT_EQ(LdapInfo.server, "") << "the console-wide settings stay";
    // The page is usable again and shows what is stored.
    EXPECT_TRUE(Child<QPushButton>("btnSave")->isEnabled());
    EXPECT_FALSE(Child<QCheckBox>("chkIsLDAP")->isChecked());
}

TEST_F(LdapPageTest, FieldMappingShowsCaptionsOffersThePickListAndSavesLowerCase)
{
    WriteAnsi(Path(LdapIniFile), "[ldap]\nserver=dir.example\n[columns]\nemail=mail\nextra=x\n"
                                 "username=cn\n");
    LoadLdapSettings();
    SetSwitch(true);
    auto* grid = Child<QTableWidget>("ValueListEditor1");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "系统字段");
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "LDAP对应字段");
    const QStringList captions = {"邮箱", "extra", "姓名"};
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(grid->item(row, 0)->text(), captions[row]);
    // Only the attribute column may be edited; the caption is what leads a row back to its key
    // when the mapping is saved.
    EXPECT_FALSE(grid->item(0, 0)->flags() & Qt::ItemIsEditable);

    Child<TQLSkinPageControl>("pgcLDAP")->SetTabIndex(1);
    // The combo box is the cell's editor and exists only while the cell is being edited, so
    // editing starts before the search for it.
    grid->edit(grid->model()->index(0, 1));
    auto* list = grid->findChild<QComboBox*>();
    ASSERT_NE(list, nullptr) << "the value column has a pick list";
    QStringList offered;
    for (int i = 0; i < list->count(); ++i)
        offered << list->itemText(i);
    EXPECT_EQ(offered, QStringList({"mail", "cn", "sAMAccountName"}));
    SaveShot(&Page(), "ldap_page_columns");
    // This name is not among the three offered. A Qt combo box takes such a text only if it is
    // editable, so the pick list has to allow free entry.
    list->setCurrentText("UserPrincipalName");
    QTest::keyClick(list, Qt::Key_Return);  // the edit is handed back
    // The editor hands its text to the cell through the event loop, so the new value is waited for
    // before the save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->item(0, 1)->text() == "UserPrincipalName"; }, 5000));
    grid->item(1, 1)->setText("X-Other");
    Click("btnColSave");

    EXPECT_EQ(dialogs_.calls, QStringList{kSaved});
    const QString ini = Path(LdapIniFile);
    EXPECT_EQ(IniReadString(ini, "columns", "email"), "userprincipalname");
    EXPECT_EQ(IniReadString(ini, "columns", "extra"), "x-other");
    EXPECT_EQ(IniReadString(ini, "columns", "username"), "cn");
    EXPECT_EQ(ReadText(Path(kPhp)).contains("'email' => 'userprincipalname'"), true);
    // Saving the mapping writes ldap.php as a whole, so the host must be filled in again from the
    // stored settings and not be lost.
    EXPECT_EQ(PhpString(Path(kPhp), "host"), "dir.example");
    EXPECT_TRUE(system_.calls.isEmpty()) << "no restart for the mapping";
}

TEST_F(LdapPageTest, ScheduleIsKeptByThePluginAndReadsAsOffWithoutIt)
{
    // Without a plug-in: hour 0, not ticked; a save still goes through.
    SetSwitch(false);
    EXPECT_EQ(Child<QComboBox>("edtHour")->currentText(), "0");
    EXPECT_EQ(Child<QComboBox>("edtHour")->count(), 24);
    EXPECT_FALSE(Child<QCheckBox>("chkAutoSync")->isChecked());
    Child<QComboBox>("edtHour")->setCurrentIndex(5);
    QTest::mouseClick(Child<QCheckBox>("chkAutoSync"), Qt::LeftButton);
    // Hour 5 and the tick have nowhere to be kept without the plug-in. The save succeeds all the
    // same, and the page then falls back to hour 0 and no tick.
    Click("btnSave");
    EXPECT_EQ(dialogs_.calls, QStringList{kSaved});
    EXPECT_EQ(Child<QComboBox>("edtHour")->currentText(), "0");
    EXPECT_FALSE(Child<QCheckBox>("chkAutoSync")->isChecked());

    // The page is already open when the plug-in arrives, so the next save must look for the
    // provider afresh and not rely on what it found when it was built.
    InstallPlugin();
    Child<QComboBox>("edtHour")->setCurrentIndex(7);
    Child<QCheckBox>("chkAutoSync")->setChecked(true);
    Click("btnSave");
    // The schedule is read from the provider itself, which shows that it got there and is not just
    // still standing on the page.
    TQL_LDAPSyncSvcParam param;
    IMRoot->LDAPDLL->ProviderIntf()->GetSyncParam(param);
    EXPECT_EQ(param.Hour, 7);
    EXPECT_STREQ(param.Period, "Day");
    EXPECT_TRUE(IMRoot->LDAPDLL->ProviderIntf()->GetAutoSync());
    // A new page has to fetch hour 7 and the tick back from the plug-in.
    page_.reset();
    EXPECT_EQ(Child<QComboBox>("edtHour")->currentText(), "7");
    EXPECT_TRUE(Child<QCheckBox>("chkAutoSync")->isChecked());
}

TEST_F(LdapPageTest, SyncRunsThroughThePluginForTheLoggedInAdministrator)
{
    QString error;
    ASSERT_TRUE(CheckAdminLogin("李管理", "pw-li", error)) << S(error);
    InstallPlugin();
    // The global refers to the page owned by the fixture. It is cleared at the end of the test,
    // since TearDown destroys the page and would leave the pointer dangling.
    UI_LDAPOper = &Page();
    auto* sync = Child<QPushButton>("btnUserTB");

    // Cancelled: nothing starts.
    dialogs_.answer = MB_CANCEL;
    Click("btnUserTB");
    EXPECT_EQ(dialogs_.calls, QStringList{kSyncQuestion});
    EXPECT_EQ(dialogs_.icons.last(), TMsgIcon::Warning);
    EXPECT_EQ(dialogs_.owners.last(), nullptr);
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_FALSE(IMRoot->LDAPDLL->SyncRunning());

    // Confirmed: the button waits for the plug-in's report.
    const struct {
        bool success;
        const char* report;
    } cases[] = {{true, "提示|LDAP同步成功"}, {false, "提示|LDAP同步失败"}};
    dialogs_.answer = MB_OK;
    int syncs = 0;
    for (const auto& c : cases) {
        dialogs_.calls.clear();
        StandIn<void (*)(bool)>("StandInResult")(c.success);
        // The hold is set before the click and keeps the synchronisation from finishing, so the
        // disabled button and the running state can be checked without a race.
        StandIn<void (*)(bool)>("StandInHold")(true);
        Click("btnUserTB");
        EXPECT_FALSE(sync->isEnabled()) << c.report;
        EXPECT_TRUE(IMRoot->LDAPDLL->SyncRunning());
        StandIn<void (*)(bool)>("StandInHold")(false);
        // Once released, the plug-in's report needs a running event loop to reach the page. The
        // button being enabled again is the sign that it has arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sync->isEnabled(); }, 10000)) << c.report;
        EXPECT_EQ(dialogs_.calls, QStringList({kSyncQuestion, c.report}));
        QString admin;
        // The count runs over the whole test: 1 after the success and 2 after the failure. The
        // cancelled click before the loop therefore did not reach the plug-in.
        EXPECT_EQ(StandInSyncs(&admin), ++syncs);
        EXPECT_EQ(admin, "李管理");
    }
    UI_LDAPOper = nullptr;
}

TEST_F(LdapPageTest, WithoutThePluginSyncStartsNothingAndTheButtonStaysUsable)
{
    UI_LDAPOper = &Page();
    auto* sync = Child<QPushButton>("btnUserTB");
    // The second click shows that the first left nothing behind: the question comes up again, so
    // neither the button nor a running flag got stuck.
    for (int click = 1; click <= 2; ++click) {
        Click("btnUserTB");
        EXPECT_TRUE(sync->isEnabled()) << "click " << click;
        EXPECT_FALSE(IMRoot->LDAPDLL->SyncRunning());
    }
    // Only the two questions are recorded, so no success or failure report may follow when there
    // is no plug-in.
    EXPECT_EQ(dialogs_.calls, QStringList({kSyncQuestion, kSyncQuestion}));
    UI_LDAPOper = nullptr;
}

TEST_F(LdapPageTest, ReadmeOpensTheLdapHelpPage)
{
    IniWriteString(Path(ClientConfigFile), "appservice", "apache22_ip", "10.0.0.8");
    IniWriteString(Path(ClientConfigFile), "appservice", "apache22_port2", "14132");
    auto* readme = Child<QLabel>("lblReadme");
    EXPECT_EQ(readme->text().contains("LDAP同步介绍"), true);
    // The signal is emitted directly, which spares the test from finding the link's place inside
    // the label.
    emit readme->linkActivated("#");
    EXPECT_EQ(shell_.opened, QStringList{GetLDAPHelpUrl()});
    // The host and port must come from the client configuration written above. Comparing with
    // GetLDAPHelpUrl alone would not show that.
    EXPECT_TRUE(shell_.opened[0].startsWith("http://10.0.0.8:14132/")) << S(shell_.opened[0]);
    SaveShot(&Page(), "ldap_page");
}

#include "ldap_page_dbtest.moc"
