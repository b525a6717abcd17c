// The member status and group pages against the organisation tables and the
// conference tables the storage module makes: the online rate, the group search,
// deleting a group and handing it to another member through the member picker,
// where two members share one name.
#include "console_dbtest.h"
#include "conference_tables.h"
#include "dialogs_fake.h"
#include "uConference.h"
#include "uDBFactory.h"
#include "uSqlText.h"
#include "uFrmUserSelect.h"
#include "uUserStatus.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace qt = quillon::testing;

namespace {

constexpr const char* kTeam = "team@conference.quillon.local";
constexpr const char* kGone = "服务器管理|当前群组已经不存在!";

// The room list names the suite's databases in its text; here they carry the
// test's suffix.
class SuffixedSqlText : public TMySqlText {
public:
    explicit SuffixedSqlText(const std::string& suffix) : suffix_(Q(suffix)) {}
    QString SelectConferenceRooms(const QString& domain, const QString& filter) const override
    {
        return TMySqlText::SelectConferenceRooms(domain, filter)
            .replace("`quillondb`", "`quillondb" + suffix_ + "`")
            .replace("`orb5`", "`orb5" + suffix_ + "`");
    }

private:
    QString suffix_;
};

class GroupPagesTest : public ConsoleDatabaseTest<GroupPagesTest> {
public:
    static constexpr const char* kStem = "_kvgroups";
    static std::string Prepare(const std::string& suffix)
    {
        const std::string error = CreateConferenceTables("console-groups", suffix);
        if (!error.empty())
            return error;
        return qt::exec("orb5" + suffix,
                        "insert into t_user (PID, AccountID, JID, LoginName, UserName, IsDelete, "
                        "DepartmentID) values "
                        "(40, 1, 'zhangsan@quillon.local', 'zs1', '张三', 0, 1), "
                        "(41, 1, 'ZhangSan2@quillon.local', 'zs2', '张三', 0, 1), "
                        "(42, 1, 'zoe@quillon.local', 'zoe', 'Zoe', 0, 1), "
                        "(43, 1, 'gone@quillon.local', 'gone', '张三', 1, 1)");
    }

protected:
    void SetUp() override
    {
        TestApp();
        ConsoleDatabaseTest::SetUp();
        CreateRootOnTestDatabases();
        IMRoot->IMFac->SqlText = std::make_unique<SuffixedSqlText>(suffix_);
        EntDomain = "quillon.local";
        Im("delete from t_conference_info");
        Im("delete from t_conference_roles");
        Im("insert into t_conference_info (roomid, roomname, owner, persistant, add_time, "
           "last_time) values "
           "('team@conference.quillon.local', 'team', 'admin@quillon.local', 1, 0, 0), "
           "('sales@conference.quillon.local', '销售部', 'zoe@quillon.local', 1, 0, 0)");
        Im("insert into t_conference_roles (roomid, userid, role) values "
           "('team@conference.quillon.local', 'zoe@quillon.local', 1), "
           "('team@conference.quillon.local', 'zhangsan@quillon.local', 1), "
           "('team@conference.quillon.local', 'zhangsan2@quillon.local', 1), "
           "('team@conference.quillon.local', 'Admin@quillon.local', 1), "
           "('sales@conference.quillon.local', 'zoe@quillon.local', 1)");
        Org("delete from t_user_online");
        scope_ = std::make_unique<TDialogsScope>(&dialogs_);
    }
    void TearDown() override
    {
        scope_.reset();
        EntDomain.clear();
        ConsoleDatabaseTest::TearDown();
    }
    static void Im(const std::string& sql) { ASSERT_EQ(qt::exec("quillondb" + suffix_, sql), ""); }
    static void Org(const std::string& sql) { ASSERT_EQ(qt::exec("orb5" + suffix_, sql), ""); }
    static std::string ImScalar(const std::string& sql)
    {
        return qt::scalar("quillondb" + suffix_, sql);
    }
    static std::string Members(const char* room)
    {
        return ImScalar(std::string("select group_concat(lower(userid) order by lower(userid)) "
                                    "from t_conference_roles where roomid = '")
                        + room + "'");
    }

    // A shown group page with its first list loaded.
    std::unique_ptr<TFrmConference> LoadedGroups()
    {
        auto page = std::make_unique<TFrmConference>();
        page->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->Rooms().has_value(); }, 5000));
        return page;
    }
    static QStringList RoomNames(QWidget& page)
    {
        auto* grid = page.findChild<QTableWidget*>("grdRoom");
        QStringList names;
        for (int r = 0; r < grid->rowCount(); ++r)
            names << grid->item(r, 0)->text();
        names.sort();
        return names;
    }
    static void SelectRoom(QWidget& page, const QString& name)
    {
        auto* grid = page.findChild<QTableWidget*>("grdRoom");
        for (int r = 0; r < grid->rowCount(); ++r) {
            if (grid->item(r, 0)->text() == name)
                grid->setCurrentCell(r, 0);
        }
    }
    static void Click(QWidget& page, const char* button)
    {
        QTest::mouseClick(page.findChild<QPushButton*>(button), Qt::LeftButton);
    }
    static QString Label(QWidget& page, const char* name)
    {
        return page.findChild<QLabel*>(name)->text();
    }

    TRecordingDialogs dialogs_;
    std::unique_ptr<TDialogsScope> scope_;
};

// Answers the member picker once it shows: chooses the member of that JID (none:
// cancels) and remembers the names it offered.
void AnswerPicker(const QString& jid, QStringList& offered)
{
    QTimer::singleShot(0, [jid, &offered] {
        TFrmUserSelect* picker = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (picker = qobject_cast<TFrmUserSelect*>(QApplication::activeModalWidget())); },
            5000);
        ASSERT_TRUE(picker);
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->Selection().Users.has_value(); }, 5000));
        auto* grid = picker->findChild<QTableWidget*>("grdUser");
        const auto& users = *picker->Selection().Users;
        for (int r = 0; r < users.size(); ++r) {
            offered << grid->item(r, 0)->text();
            if (users[r].JID == jid)
                grid->setCurrentCell(r, 0);
        }
        offered.sort();
        SaveShot(picker, "member_picker");
        QTest::mouseClick(picker->findChild<QPushButton*>(jid.isEmpty() ? "btnClose" : "btnOK"),
                          Qt::LeftButton);
    });
}

}  // namespace

TEST_F(GroupPagesTest, OnlineRateAndCountsFollowTheOnlineMembers)
{
    TFrmUserStatus page;
    EXPECT_EQ(Label(page, "lbOnlineStatus"), "");
    page.show();
    EXPECT_TRUE(page.LoadingInFront());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.LoadingInFront(); }, 5000));
    // admin, 40, 41, 42 are live; nobody is online.
    EXPECT_EQ(Label(page, "lbOnlineStatus"), "成员在线率: 0%");
    EXPECT_EQ(Label(page, "lbOnlineStatusExt"), "当前在线：0人  总成员数：4人");
    EXPECT_EQ(Label(page, "lbRefTime"), "");
    auto* grid = page.findChild<QTableWidget*>("grdUser");
    EXPECT_EQ(grid->rowCount(), 0);

    const struct {
        const char* online;
        const char* rate;
        const char* counts;
    } cases[] = {
        {"('ZhangSan2@quillon.local', 1), ('gone@quillon.local', 1)", "成员在线率: 25%",
         "当前在线：1人  总成员数：4人"},
        {"('zhangsan@quillon.local', 1), ('zoe@quillon.local', 1), ('admin@quillon.local', 0)",
         "成员在线率: 75%", "当前在线：3人  总成员数：4人"},
        {"('admin@quillon.local', 1)", "成员在线率: 100%", "当前在线：4人  总成员数：4人"},
    };
    for (const auto& c : cases) {
        Org(std::string("insert into t_user_online (JID, Status) values ") + c.online
            + " on duplicate key update Status = values(Status)");
        Click(page, "btnRef");
        EXPECT_EQ(Label(page, "lbOnlineStatus"), c.rate);
        EXPECT_EQ(Label(page, "lbOnlineStatusExt"), c.counts);
        EXPECT_TRUE(Label(page, "lbRefTime").startsWith("最近刷新 20"));
        EXPECT_TRUE(page.findChild<QPushButton*>("btnRef")->isEnabled());
    }
    ASSERT_EQ(grid->rowCount(), 4);
    QStringList names;
    for (int r = 0; r < 4; ++r)
        names << grid->item(r, 0)->text() + "/" + grid->item(r, 4)->text();
    names.sort();
    EXPECT_EQ(names, QStringList({"Zoe/在线", "张三/在线", "张三/在线", "管理员/在线"}));
    page.resize(960, 500);
    SaveShot(&page, "user_status");
}

TEST_F(GroupPagesTest, SearchDropsBackquotesAndBackListsEveryGroup)
{
    auto page = LoadedGroups();
    EXPECT_EQ(RoomNames(*page), QStringList({"team", "销售部"}));
    EXPECT_EQ(Label(*page, "lbRefTime"), "当前群组个数: 2个");
    EXPECT_TRUE(page->findChild<QPushButton*>("btnDelConfer")->isEnabled());
    page->resize(960, 500);
    SaveShot(page.get(), "groups");
    page->ShowWorkStatus(true, "正在进行群组删除操作，请稍后...");
    SaveShot(page.get(), "groups_busy");
    page->ShowWorkStatus(false, QString());
    auto* edit = page->findChild<QLineEdit*>("edtName");
    edit->insert("销`售");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(RoomNames(*page), QStringList({"销售部"}));
    EXPECT_EQ(Label(*page, "lbRefTime"), "当前群组个数: 1个");
    Click(*page, "btnBack");
    EXPECT_EQ(RoomNames(*page), QStringList({"team", "销售部"}));
}

TEST_F(GroupPagesTest, ButtonsStayOffWhileThereIsNoGroupList)
{
    Im("delete from t_conference_info");
    TFrmConference page;
    EXPECT_EQ(Label(page, "lbRefTime"), "当前群组个数: 0个");
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.LoadingInFront(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.findChild<QPushButton*>("btnQuery")->isEnabled(); }, 5000));
    EXPECT_FALSE(page.Rooms().has_value());
    EXPECT_FALSE(page.findChild<QPushButton*>("btnDelConfer")->isEnabled());
    EXPECT_FALSE(page.findChild<QPushButton*>("btnTran")->isEnabled());
    page.DeleteGroup();
    page.TransferOwner();
    EXPECT_TRUE(dialogs_.calls.isEmpty());
}

TEST_F(GroupPagesTest, DeletingAGroupAsksFirstAndTakesItsMembersWithIt)
{
    auto page = LoadedGroups();
    SelectRoom(*page, "team");
    // Enter on the question keeps the group, as No does.
    for (int answer : {TRecordingDialogs::kEnter, int(MB_NO)}) {
        dialogs_.answer = answer;
        dialogs_.calls.clear();
        Click(*page, "btnDelConfer");
        EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|您确认删除群组 [team]?"});
        EXPECT_EQ(dialogs_.icons.value(0), TMsgIcon::Question);
        EXPECT_EQ(ImScalar("select count(*) from t_conference_info"), "2") << answer;
    }

    dialogs_.answer = MB_YES;
    dialogs_.calls.clear();
    Click(*page, "btnDelConfer");
    EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|您确认删除群组 [team]?"});
    EXPECT_EQ(ImScalar(std::string("select count(*) from t_conference_info where roomid = '")
                       + kTeam + "'"),
              "0");
    EXPECT_EQ(Members(kTeam), "NULL");
    EXPECT_EQ(Members("sales@conference.quillon.local"), "zoe@quillon.local");
    EXPECT_EQ(RoomNames(*page), QStringList({"销售部"}));
    EXPECT_FALSE(page->findChild<QWidget*>("pnlWorkStatus")->isVisible());
    EXPECT_TRUE(page->findChild<QLabel*>("lbRefTime")->isVisible());

    // Deleted meanwhile by someone else: said, and the list is read again.
    Im("delete from t_conference_info");
    dialogs_.calls.clear();
    SelectRoom(*page, "销售部");
    Click(*page, "btnDelConfer");
    EXPECT_EQ(dialogs_.calls, QStringList{kGone});
    EXPECT_FALSE(page->Rooms().has_value() && !page->Rooms()->isEmpty());
}

TEST_F(GroupPagesTest, TransferHandsTheGroupToTheChosenOneOfTwoMembersOfOneName)
{
    auto page = LoadedGroups();
    SelectRoom(*page, "team");
    dialogs_.answer = MB_YES;
    QStringList offered;
    AnswerPicker("ZhangSan2@quillon.local", offered);
    Click(*page, "btnTran");
    // The owner is not offered, even with his member row in another letter case.
    EXPECT_EQ(offered, QStringList({"Zoe", "张三", "张三"}));
    EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|您确认将当前群组的群主转让给 [张三]?"});
    EXPECT_EQ(ImScalar(std::string("select owner from t_conference_info where roomid = '") + kTeam
                       + "'"),
              "ZhangSan2@quillon.local");
    EXPECT_EQ(Members(kTeam),
              "admin@quillon.local,admin@quillon.local,zhangsan@quillon.local,zoe@quillon.local");

    // Cancelling the picker, or a "No", changes nothing.
    for (int answer : {MB_YES, MB_NO}) {
        dialogs_.answer = answer;
        dialogs_.calls.clear();
        offered.clear();
        SelectRoom(*page, "team");
        AnswerPicker(answer == MB_YES ? QString() : QString("zoe@quillon.local"), offered);
        Click(*page, "btnTran");
        EXPECT_EQ(ImScalar(std::string("select owner from t_conference_info where roomid = '")
                           + kTeam + "'"),
                  "ZhangSan2@quillon.local");
    }
}

TEST_F(GroupPagesTest, TransferRefusesTheOwnerAndGroupsWithoutMembers)
{
    Im("delete from t_conference_roles where roomid = 'sales@conference.quillon.local'");
    auto page = LoadedGroups();
    SelectRoom(*page, "销售部");
    Click(*page, "btnTran");
    EXPECT_EQ(dialogs_.calls, QStringList{"服务器管理|当前群组还无成员信息,无法进行转让操作!"});

    // Only the owner's own row: the picker offers every member of the enterprise, and
    // choosing the owner is refused.
    Im("insert into t_conference_roles (roomid, userid, role) values "
       "('sales@conference.quillon.local', 'zoe@quillon.local', 1)");
    dialogs_.calls.clear();
    QStringList offered;
    AnswerPicker("zoe@quillon.local", offered);
    Click(*page, "btnTran");
    EXPECT_EQ(offered, QStringList({"Zoe", "张三", "张三", "管理员"}));
    EXPECT_EQ(dialogs_.calls,
              QStringList{"服务器管理|转让的成员不能与原创建人相同, 请您重新选择!"});
    EXPECT_EQ(ImScalar("select owner from t_conference_info where roomid = "
                       "'sales@conference.quillon.local'"),
              "zoe@quillon.local");
}

TEST_F(GroupPagesTest, PagesDockIntoTheMainWindowAndLoadThere)
{
    QWidget main;
    auto* dock = new QWidget(&main);
    dock->setObjectName("pnlDock");
    IMRoot->MainWindowHandle = &main;
    main.show();
    auto* groups = qobject_cast<TFrmConference*>(IMRoot->ShowConferencePage());
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->parentWidget(), dock);
    EXPECT_EQ(groups->windowTitle(), "会议室管理");
    ASSERT_TRUE(QTest::qWaitFor([&] { return groups->Rooms().has_value(); }, 5000));
    auto* status = qobject_cast<TFrmUserStatus*>(IMRoot->ShowUserStatusPage());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->windowTitle(), "成员状态");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->LoadingInFront(); }, 5000));
    EXPECT_EQ(Label(*status, "lbOnlineStatusExt"), "当前在线：0人  总成员数：4人");
    auto* entInfo = IMRoot->ShowEntInfoPage();
    ASSERT_TRUE(entInfo);
    EXPECT_EQ(entInfo->windowTitle(), "企业信息");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return entInfo->findChild<QLineEdit*>("edtEntName")->text() == "默认企业"; }, 5000));
    IMRoot->MainWindowHandle = nullptr;
}
