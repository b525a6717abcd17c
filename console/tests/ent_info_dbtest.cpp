// The enterprise page: it loads the enterprise once after its first show, cascades
// its province, city and district lists, checks the fields in a fixed order,
// saves in one transaction and shows the outcome, also a failed save.
#include "console_dbtest.h"
#include "dialogs_fake.h"
#include "uEntInfo.h"
#include "uOrgMgr.h"
#include "uWindowClass.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace qt = quillon::testing;

namespace {

constexpr const char* kSaved = "服务器管理|企业信息修改成功!";
constexpr const char* kQQRefused = "13579";

class EntInfoTest : public ConsoleDatabaseTest<EntInfoTest> {
public:
    static constexpr const char* kStem = "_kventinfo";
    static std::string Prepare(const std::string& suffix)
    {
        const std::string org = "orb5" + suffix;
        return qt::exec(org, "insert into t_province (provinceID, province) values "
                             "(990000, '圣''约翰省')")
               + qt::exec(org, "insert into t_city (cityID, city, fatherID) values "
                               "(990100, '新''城', 990000)")
               + qt::exec(org, "insert into t_area (areaID, area, fatherID) values "
                               "(990101, '老\\\\区', 990100)")
               + qt::exec(org, std::string("create trigger info_refuse before update on "
                                           "t_enterprise_info for each row begin if NEW.QQ = '")
                                   + kQQRefused
                                   + "' then signal sqlstate '45000' set message_text = "
                                     "'refused'; end if; end");
    }

protected:
    void SetUp() override
    {
        TestApp();
        ConsoleDatabaseTest::SetUp();
        CreateRootOnTestDatabases();
        GuideMode = false;
        Org("update t_enterprise set AccountName = '默认企业', AccountNameExt = '默认', "
            "EnterpriseId = null, HomeUrl = '', Industry = '信息传输、软件和信息技术服务业', "
            "SubIndustry = '软件和信息技术服务业' where AccountID = 1");
        Org("update t_enterprise_info set Province = '北京市', City = '北京市', District = "
            "'东城区', LawOnwer = '李四', Email = 'li@quillon.local', Addr = '长安街1号', QQ = '' "
            "where AccountID = 1");
        scope_ = std::make_unique<TDialogsScope>(&dialogs_);
    }
    void TearDown() override
    {
        GuideMode = false;
        scope_.reset();
        ConsoleDatabaseTest::TearDown();
    }
    static void Org(const std::string& sql) { ASSERT_EQ(qt::exec("orb5" + suffix_, sql), ""); }
    static std::string OrgScalar(const std::string& sql)
    {
        return qt::scalar("orb5" + suffix_, sql);
    }

    // A shown page with the enterprise loaded.
    std::unique_ptr<TFrmEntInfo> LoadedPage()
    {
        auto page = std::make_unique<TFrmEntInfo>();
        page->show();
        EXPECT_TRUE(page->LoadingInFront());
        EXPECT_TRUE(QTest::qWaitFor([&] { return Edit(*page, "edtEntName")->text() != ""; }, 5000));
        EXPECT_FALSE(page->LoadingInFront());
        return page;
    }
    static QLineEdit* Edit(QWidget& page, const char* name)
    {
        return page.findChild<QLineEdit*>(name);
    }
    static QComboBox* List(QWidget& page, const char* name)
    {
        return page.findChild<QComboBox*>(name);
    }
    static void Choose(QWidget& page, const char* list, const QString& text)
    {
        QComboBox* box = List(page, list);
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << S(text);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    static void Save(QWidget& page)
    {
        QTest::mouseClick(page.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    }

    TRecordingDialogs dialogs_;
    std::unique_ptr<TDialogsScope> scope_;
};

}  // namespace

TEST_F(EntInfoTest, SavesQuotesAndChineseTextAndShowsThemAgainOnTheNextLoad)
{
    auto page = LoadedPage();
    EXPECT_EQ(List(*page, "cboProvince")->currentText(), "北京市");
    EXPECT_EQ(List(*page, "cboCity")->currentText(), "北京市");
    EXPECT_EQ(List(*page, "cboArea")->currentText(), "东城区");
    EXPECT_EQ(List(*page, "cboSubIndustry")->currentText(), "软件和信息技术服务业");
    EXPECT_FALSE(Edit(*page, "edtEntServerID")->isReadOnly());
    page->resize(960, 640);
    SaveShot(page.get(), "ent_info");

    Edit(*page, "edtEntName")->setText("  星河科技有限公司 ");
    Edit(*page, "edtHomeUrl")->setText("http://www.example.cn/a/b");
    page->findChild<QPlainTextEdit*>("mmoEntDesc")->setPlainText("说明 'quoted' \\ 反斜杠");
    Choose(*page, "cboProvince", "圣'约翰省");
    EXPECT_EQ(List(*page, "cboCity")->currentIndex(), -1);  // no city yet
    EXPECT_EQ(List(*page, "cboArea")->count(), 0);
    Choose(*page, "cboCity", "新'城");
    Choose(*page, "cboArea", "老\\区");
    Choose(*page, "cboIndustry", "金融业");
    QComboBox* sub = List(*page, "cboSubIndustry");
    EXPECT_EQ(sub->count(), 2);
    EXPECT_GE(sub->findText("货币金融服务"), 0);
    EXPECT_GE(sub->findText("保险业"), 0);
    QTest::keyClicks(Edit(*page, "edtEntServerID"), "12a3456789");
    EXPECT_EQ(Edit(*page, "edtEntServerID")->text(), "1234567");
    Save(*page);
    EXPECT_EQ(dialogs_.calls, QStringList{kSaved});
    EXPECT_TRUE(Edit(*page, "edtEntServerID")->isReadOnly());
    EXPECT_EQ(OrgScalar("select concat_ws('|', AccountName, HomeUrl, Industry, SubIndustry, "
                        "EnterpriseId) from t_enterprise where AccountID = 1"),
              "星河科技有限公司|http://www.example.cn/a/b|金融业||1234567");
    EXPECT_EQ(OrgScalar("select concat_ws('|', Province, City, District, memo) from "
                        "t_enterprise_info where AccountID = 1"),
              "圣'约翰省|新'城|老\\区|说明 'quoted' \\ 反斜杠");

    auto again = LoadedPage();
    EXPECT_EQ(Edit(*again, "edtEntName")->text(), "星河科技有限公司");
    EXPECT_EQ(again->findChild<QPlainTextEdit*>("mmoEntDesc")->toPlainText(),
              "说明 'quoted' \\ 反斜杠");
    EXPECT_EQ(List(*again, "cboProvince")->currentText(), "圣'约翰省");
    EXPECT_EQ(List(*again, "cboCity")->currentText(), "新'城");
    EXPECT_EQ(List(*again, "cboArea")->currentText(), "老\\区");
    EXPECT_EQ(List(*again, "cboIndustry")->currentText(), "金融业");
    EXPECT_EQ(List(*again, "cboSubIndustry")->currentIndex(), -1);
    EXPECT_TRUE(Edit(*again, "edtEntServerID")->isReadOnly());
    again->resize(960, 640);
    SaveShot(again.get(), "ent_info_saved");
}

TEST_F(EntInfoTest, ChecksStopAtTheFirstFailureAndSaveNothing)
{
    const std::string before = OrgScalar("select concat(AccountName, OrganizeVersion) from "
                                         "t_enterprise where AccountID = 1");
    const QString unsafe = "(\"\\\"、 \"/\"、\"`\"、\"\"\"、\"''\"、\";\")";
    const struct {
        const char* field;  // an edit's name, or a list's to leave without selection
        const char* value;
        const char* message;
        const char* focus;
    } cases[] = {
        {"edtEntName", " ", "请您输入企业全称!", "edtEntName"},
        {"edtEntNameExt", "", "请您输入企业简称!", "edtEntNameExt"},
        {"cboProvince", nullptr, "请您选择一个省信息!", ""},
        {"cboCity", nullptr, "请您选择一个城市信息!", ""},
        {"cboIndustry", nullptr, "请选择一个行业信息!", ""},
        {"edtLawName", "", "请您输入联系人名称!", "edtLawName"},
        {"edtEmail", "", "请您输入电子邮箱!", "edtEmail"},
        {"edtAddr", "", "请您输入办公地址!", "edtAddr"},
        {"edtEntServerID", "", "请您输入企业ID!", "edtEntServerID"},
        {"edtEntServerID", "123456", "您输入企业ID错误,请输入正确的企业ID!", "edtEntServerID"},
        {"edtEntName", "星河/科技", "企业名称不能含有非法字符!", "edtEntName"},
        {"edtEntNameExt", "星'河", "企业名称不能含有非法字符!", "edtEntNameExt"},
        {"edtHomeUrl", "http://x;", "企业网站不能含有非法字符!", "edtHomeUrl"},
        {"edtAddr", "长安`街", "办公地址不能含有非法字符!", "edtAddr"},
        {"edtLawName", "李\\四", "联系人不能含有非法字符!", "edtLawName"},
        {"edtEmail", "li\"@x.cn", "邮箱地址不能含有非法字符!", "edtEmail"},
    };
    auto page = LoadedPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + (c.value ? c.value : "(none)"));
        page = LoadedPage();
        Edit(*page, "edtEntServerID")->setText("7654321");
        if (c.value)
            Edit(*page, c.field)->setText(QString::fromUtf8(c.value));
        else
            List(*page, c.field)->setCurrentIndex(-1);
        dialogs_.calls.clear();
        Save(*page);
        QString expected = QString::fromUtf8(CaptionAdmin) + "|" + QString::fromUtf8(c.message);
        if (QString(c.message).contains("非法"))
            expected += unsafe;
        EXPECT_EQ(dialogs_.calls, QStringList{expected});
        if (*c.focus)
            EXPECT_EQ(page->focusWidget(), Edit(*page, c.focus));
        else  // no edit takes it
            EXPECT_FALSE(qobject_cast<QLineEdit*>(page->focusWidget()));
    }
    EXPECT_EQ(OrgScalar("select concat(AccountName, OrganizeVersion) from t_enterprise where "
                        "AccountID = 1"),
              before);
}

TEST_F(EntInfoTest, AWebSiteWithSlashesPassesAndAFailedSaveSaysSoKeepingTheFields)
{
    auto page = LoadedPage();
    Edit(*page, "edtHomeUrl")->setText("https://www.example.cn/path/");
    Edit(*page, "edtEntServerID")->setText("7654321");
    Edit(*page, "edtQQ")->setText(kQQRefused);
    Save(*page);
    ASSERT_EQ(dialogs_.calls.size(), 1);
    EXPECT_TRUE(dialogs_.calls[0].startsWith("服务器管理|企业信息保存失败")) << S(dialogs_.calls[0]);
    EXPECT_TRUE(page->findChild<QPushButton*>("btnSave")->isEnabled());
    EXPECT_EQ(Edit(*page, "edtQQ")->text(), kQQRefused);
    EXPECT_FALSE(Edit(*page, "edtEntServerID")->isReadOnly());
    EXPECT_EQ(OrgScalar("select concat_ws('|', HomeUrl, EnterpriseId) from t_enterprise where "
                        "AccountID = 1"),
              "");
}

TEST_F(EntInfoTest, InTheGuideTheButtonMovesTheGuideOnWithoutMessage)
{
    GuideMode = true;
    QWidget main;
    IMRoot->MainWindowHandle = &main;
    QList<int> steps;
    struct Recorder : QObject {
        QList<int>* steps;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() != TWindowMessage::EventType())
                return false;
            if (static_cast<TWindowMessage*>(e)->Message == WM_GUIDE_STEP)
                *steps << static_cast<TWindowMessage*>(e)->WParam;
            return true;
        }
    } recorder;
    recorder.steps = &steps;
    main.installEventFilter(&recorder);
    auto page = LoadedPage();
    EXPECT_EQ(page->findChild<QPushButton*>("btnSave")->text(), "下一步");
    Edit(*page, "edtEntServerID")->setText("7654321");
    Save(*page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !steps.isEmpty(); }, 5000));
    EXPECT_EQ(steps, QList<int>{2});
    EXPECT_TRUE(dialogs_.calls.isEmpty());
    EXPECT_EQ(OrgScalar("select GuideIndex from t_guidemodule where GuideModuleName = 'OrgMgr'"),
              "1");
    GuideMode = false;
    page->UpdateSaveCaption();
    EXPECT_EQ(page->findChild<QPushButton*>("btnSave")->text(), "保存");
    IMRoot->MainWindowHandle = nullptr;
}

TEST_F(EntInfoTest, KeyFiltersAndAStoredCityOutsideItsProvince)
{
    Org("update t_enterprise_info set City = '杭州市', District = '西湖区' where AccountID = 1");
    auto page = LoadedPage();
    EXPECT_EQ(List(*page, "cboProvince")->currentText(), "北京市");
    EXPECT_EQ(List(*page, "cboCity")->currentIndex(), -1);
    EXPECT_EQ(List(*page, "cboArea")->currentIndex(), -1);
    const struct {
        const char* edit;
        const char* typed;
        const char* kept;
    } cases[] = {
        {"edtQQ", "12ab3 ", "123"},
        {"edtTel", "010-1,a2;3", "010-1,23"},
        {"edtEmail", "A.b-c@d_e!#$9", "A.b-c@d_e9"},
    };
    for (const auto& c : cases) {
        QLineEdit* edit = Edit(*page, c.edit);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.kept) << c.edit;
        QTest::keyClick(edit, Qt::Key_Backspace);  // editing keys pass
        EXPECT_EQ(edit->text(), QString(c.kept).chopped(1)) << c.edit;
    }
}

TEST_F(EntInfoTest, RefreshMessageLoadsAgainAndFocusMessageGoesToTheEnterpriseId)
{
    auto page = LoadedPage();
    Org("update t_enterprise set AccountName = '改名公司' where AccountID = 1");
    QCoreApplication::postEvent(page.get(), new TWindowMessage(WM_REFRESH_ENTINFO));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Edit(*page, "edtEntName")->text() == "改名公司"; },
                                5000));
    page->activateWindow();
    QCoreApplication::postEvent(page.get(), new TWindowMessage(WM_ENTINFO_FOCUS));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::focusWidget() == Edit(*page, "edtEntServerID"); }, 5000));
}
