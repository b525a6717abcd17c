// Conference room administration, the organisation lookup lists and the user
// picker's members, against the creation scripts' tables and the conference
// tables the storage module makes.
#include "console_dbtest.h"
#include "conference_tables.h"
#include "uConferenceMgr.h"
#include "uEntity.h"
#include "uOrgMgr.h"
#include "uSqlExecute.h"
#include "uUserSelect.h"

namespace qt = quillon::testing;

namespace {

// Room with the owner admin and three member rows, which SetUp puts back before each test. The SQL
// strings spell this address out again, so a new value here has to be carried into them by hand.
constexpr const char* kTeam = "team@conference.quillon.local";

// Fixture for the room, lookup and picker tests. Prepare sets up tables, triggers and users, SetUp
// refills the conference rows, and a test then calls the managers under IMRoot and reads the
// outcome straight from the database through Im, ImScalar and Members. The class names itself as
// the template argument, so kStem and Prepare are static and public: they can be reached through
// the type, without a test object.
class RoomsTest : public ConsoleDatabaseTest<RoomsTest> {
public:
    static constexpr const char* kStem = "_kvrooms";
    // Returns an empty string on success and the error text otherwise. The texts of the statements
    // are joined, so one failure makes the whole result non-empty, but it does not keep the other
    // statements from running.
    static std::string Prepare(const std::string& suffix)
    {
        // The conference tables have to exist first, because the inserts and both triggers below
        // work on t_conference_roles.
        const std::string error = CreateConferenceTables("console-rooms", suffix);
        if (!error.empty())
            return error;
        const std::string im = "quillondb" + suffix;
        // Users 40 and 41 share a display name and differ in JID and login name; 43 has that name
        // too but is marked deleted. The city 990100 repeats a city name found under another
        // province, so a lookup by city name alone would mix up their districts.
        const std::string org = "orb5" + suffix;
        // Member rows of the room "locked" cannot be deleted; no member row for
        // "refused@quillon.local" can be added.
        return qt::exec(im,
                        "insert into t_conference_roles (roomid, userid, role) values "
                        "('locked@conference.quillon.local', 'zoe@quillon.local', 0), "
                        "('locked@conference.quillon.local', 'admin@quillon.local', 1)")
            + qt::exec(im,
                       "create trigger roles_keep_locked before delete on t_conference_roles "
                       "for each row begin if OLD.roomid = 'locked@conference.quillon.local' "
                       "then signal sqlstate '45000' set message_text = 'kept'; end if; end")
            + qt::exec(im,
                       "create trigger roles_refuse before insert on t_conference_roles "
                       "for each row begin if NEW.userid = 'refused@quillon.local' then "
                       "signal sqlstate '45000' set message_text = 'refused'; end if; end")
            + qt::exec(org,
                       "insert into t_user (PID, AccountID, JID, LoginName, UserName, IsDelete) "
                       "values (40, 1, 'zhangsan@quillon.local', 'zs1', '张三', 0), "
                       "(41, 1, 'ZhangSan2@quillon.local', 'zs2', '张三', 0), "
                       "(42, 1, 'zoe@quillon.local', 'zoe', 'Zoe', 0), "
                       "(43, 1, 'gone@quillon.local', 'gone', '张三', 1)")
            + qt::exec(org,
                       "insert into t_province (provinceID, province) values "
                       "(990000, '测试省'), (980000, 'Alpha')")
            + qt::exec(org,
                       "insert into t_city (cityID, city, fatherID) values "
                       "(990100, '广州市', 990000), (980100, 'One', 980000)")
            + qt::exec(org, "insert into t_area (areaID, area, fatherID) values "
                            "(990101, '测试区', 990100)");
    }

    // Puts the conference tables back to the same rows before each test. The user and lookup
    // tables are not refilled here, so a test that changes those must undo it itself.
    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        CreateRootOnTestDatabases();
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on
        // half-filled tables. This delete can take every room row, since the triggers guard
        // t_conference_roles alone.
        ASSERT_EQ(Im("delete from t_conference_info"), "");
        // The rows of "locked" cannot be deleted; they come with Prepare.
        ASSERT_EQ(Im("delete from t_conference_roles where roomid <> 'locked@conference."
                     "quillon.local'"),
                  "");
        // The room "twice" gets two rows with one roomid, the case where a room cannot be told
        // apart by its address. "empty" has a room row but no member rows.
        ASSERT_EQ(Im("insert into t_conference_info (roomid, roomname, owner, persistant, "
                     "add_time, last_time) values "
                     "('team@conference.quillon.local', 'team', 'admin@quillon.local', 1, 0, 0), "
                     "('locked@conference.quillon.local', 'locked', 'zoe@quillon.local', 1, 0, "
                     "0), "
                     "('twice@conference.quillon.local', 'a', 'zoe@quillon.local', 1, 0, 0), "
                     "('twice@conference.quillon.local', 'b', 'zoe@quillon.local', 1, 0, 0), "
                     "('empty@conference.quillon.local', 'empty', 'zoe@quillon.local', 1, 0, 0)"),
                  "");
        // In "team" the owner admin has role 0 and the other two have role 1. The owner change
        // test depends on these exact numbers.
        ASSERT_EQ(Im("insert into t_conference_roles (roomid, userid, role) values "
                     "('team@conference.quillon.local', 'admin@quillon.local', 0), "
                     "('team@conference.quillon.local', 'zoe@quillon.local', 1), "
                     "('team@conference.quillon.local', 'zhangsan@quillon.local', 1)"),
                  "");
    }

    // Gives the error text of the statement, empty when it succeeded, which is why callers compare
    // the result with "".
    static std::string Im(const std::string& sql) { return qt::exec("quillondb" + suffix_, sql); }
    static std::string ImScalar(const std::string& sql)
    {
        return qt::scalar("quillondb" + suffix_, sql);
    }
    static std::string Members(const char* room)
    {
        return ImScalar(std::string("select group_concat(concat(userid, ':', role) order by "
                                    "userid, role) from t_conference_roles where roomid = '")
                        + room + "'");
    }
    // Makes a CR LF list comparable without regard to its order: "B\r\nA\r\n" becomes A, B. The
    // empty part after a final line break is dropped. Sorting goes by character code, so expected
    // lists must be written in that order.
    static QStringList Lines(const QString& text)
    {
        QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }
};

}  // namespace

TEST_F(RoomsTest, RoomExistsOnlyOnceAndListsItsMembers)
{
    TConferMgr& mgr = *IMRoot->ConferMgr;
    // Starts with text in it, so the checks also show that the output is replaced and not appended
    // to.
    QString members = "stale";
    ASSERT_TRUE(mgr.RoomExists(kTeam, members));
    // The members are separated by CR LF with none at the end, and zoe stands before zhangsan: the
    // order of the inserts in SetUp, not the alphabet.
    EXPECT_EQ(S(members),
              "admin@quillon.local\r\nzoe@quillon.local\r\nzhangsan@quillon.local");
    // Two rows for one roomid count as no usable room. The variable still holds the members of
    // "team" at this point, so the empty text proves that a failed lookup clears it.
    EXPECT_FALSE(mgr.RoomExists("twice@conference.quillon.local", members));
    EXPECT_EQ(S(members), "");
    EXPECT_FALSE(mgr.RoomExists("none@conference.quillon.local", members));
    // The return value tells whether the room is there, not whether it has members: a room without
    // any gives true and an empty list.
    EXPECT_TRUE(mgr.RoomExists("empty@conference.quillon.local", members));
    EXPECT_EQ(S(members), "");
}

TEST_F(RoomsTest, DeletingARoomTakesItsMembersOrNothing)
{
    TConferMgr& mgr = *IMRoot->ConferMgr;
    mgr.DeleteRoom(kTeam);
    EXPECT_EQ(ImScalar("select count(*) from t_conference_info where roomid = 'team@conference."
                       "quillon.local'"),
              "0");
    EXPECT_EQ(Members(kTeam), "NULL");

    // The member rows of "locked" cannot go: its room row stays as well.
    mgr.DeleteRoom("locked@conference.quillon.local");
    // The trigger blocks the member rows only, so nothing in the database would have stopped the
    // room row from going. That it is still there shows the two deletions succeed or fail
    // together.
    EXPECT_EQ(ImScalar("select count(*) from t_conference_info where roomid = 'locked@"
                       "conference.quillon.local'"),
              "1");
    EXPECT_EQ(Members("locked@conference.quillon.local"),
              "admin@quillon.local:1,zoe@quillon.local:0");
    EXPECT_TRUE(QFile::exists(Path(QLDebugLogFile))) << "the refused statement is logged";
}

TEST_F(RoomsTest, OwnerChangeSwapsTheMemberRowsOrChangesNothing)
{
    TConferMgr& mgr = *IMRoot->ConferMgr;
    mgr.ChangeRoomOwner(kTeam, "zoe@quillon.local");
    EXPECT_EQ(ImScalar("select owner from t_conference_info where roomid = 'team@conference."
                       "quillon.local'"),
              "zoe@quillon.local");
    // Before the call the rows are admin:0, zhangsan:1 and zoe:1. The new owner's row zoe:1 goes
    // and the old owner gets admin:1. The seeded admin:0 is not touched, so admin appears twice.
    EXPECT_EQ(Members(kTeam),
              "admin@quillon.local:0,admin@quillon.local:1,zhangsan@quillon.local:1");

    // The old owner's member row cannot be added: the owner stays, and so do the rows.
    Im("update t_conference_info set owner = 'refused@quillon.local' where roomid = "
       "'team@conference.quillon.local'");
    const std::string before = Members(kTeam);
    mgr.ChangeRoomOwner(kTeam, "zhangsan@quillon.local");
    EXPECT_EQ(ImScalar("select owner from t_conference_info where roomid = 'team@conference."
                       "quillon.local'"),
              "refused@quillon.local");
    // The row of zhangsan, the intended new owner, must still be in the list: a swap whose second
    // half fails may not leave its first half behind.
    EXPECT_EQ(Members(kTeam), before);

    // A room that is there twice, or not at all, is left alone.
    mgr.ChangeRoomOwner("twice@conference.quillon.local", "admin@quillon.local");
    // Both rows are joined into one value, so a change to either of them would show.
    EXPECT_EQ(ImScalar("select group_concat(owner) from t_conference_info where roomid = "
                       "'twice@conference.quillon.local'"),
              "zoe@quillon.local,zoe@quillon.local");
    EXPECT_EQ(Members("twice@conference.quillon.local"), "NULL");
}

TEST_F(RoomsTest, LookupListsAnswerByExactNameWithinTheirParent)
{
    TOrgMgr& org = *IMRoot->OrgMgr;
    EXPECT_EQ(S(org.GetProvinceNames()), "") << "nothing loaded yet";
    org.LoadLookups();
    // The sets test false until they are loaded. ASSERT stops the test here, because the name
    // lookups below would say little without them.
    ASSERT_TRUE(org.ProvinceSet && org.CitySet && org.AreaSet && org.IndustrySet &&
                org.SubIndustrySet);
    // Prepare adds two of these six provinces; the other four are in the table already.
    EXPECT_EQ(Lines(org.GetProvinceNames()).size(), 6);
    EXPECT_EQ(Lines(org.GetCityNames(QString::fromUtf8("广东省"))),
              (QStringList{QString::fromUtf8("广州市"), QString::fromUtf8("深圳市")}));
    EXPECT_EQ(S(org.GetCityNames("alpha")), "") << "names match with their letter case";
    // Here the last line ends with CR LF as well, unlike the member list of RoomExists.
    EXPECT_EQ(S(org.GetCityNames("Alpha")), "One\r\n");
    // An empty parent name finds nothing; it does not mean all cities.
    EXPECT_EQ(S(org.GetCityNames("")), "");
    // Both provinces have a 广州市; each gives its own districts.
    EXPECT_EQ(Lines(org.GetAreaNames(QString::fromUtf8("广东省"), QString::fromUtf8("广州市"))),
              (QStringList{QString::fromUtf8("天河区"), QString::fromUtf8("越秀区")}));
    // The chain is province 990000, city 990100, area 990101. Going by the city name alone would
    // also bring in the districts of the other 广州市.
    EXPECT_EQ(S(org.GetAreaNames(QString::fromUtf8("测试省"), QString::fromUtf8("广州市"))),
              "测试区\r\n");
    EXPECT_EQ(S(org.GetAreaNames(QString::fromUtf8("测试省"), "")), "");
    EXPECT_EQ(Lines(org.GetSubIndustryNames(QString::fromUtf8("金融业"))),
              (QStringList{QString::fromUtf8("保险业"), QString::fromUtf8("货币金融服务")}));
    EXPECT_EQ(Lines(org.GetIndustryNames()).size(), 4);

    // The lists are read once per run.
    qt::exec("orb5" + suffix_, "insert into t_province (provinceID, province) values (1, 'New')");
    // The new province is in the table by now, so a second read would bring it into the list.
    org.LoadLookups();
    EXPECT_FALSE(org.GetProvinceNames().contains("New"));
    // SetUp does not restore t_province. A row left behind would turn the six provinces counted
    // above into seven the next time this test runs on the same databases.
    qt::exec("orb5" + suffix_, "delete from t_province where provinceID = 1");
}

TEST_F(RoomsTest, UserLookupsByPid)
{
    TOrgMgr& org = *IMRoot->OrgMgr;
    TEditUser user;
    org.LoadEditUser("42", user);
    EXPECT_EQ(S(user.JID), "zoe@quillon.local");
    EXPECT_EQ(S(user.LoginName), "zoe");
    // The record still holds user 42 from the call before, so the empty PID shows that an unknown
    // user clears it.
    org.LoadEditUser("999", user);
    EXPECT_EQ(S(user.PID), "");
    // The starting values differ from the expected ones, so an output that was not written cannot
    // pass.
    QString name = "x", login = "x";
    int super = 5;
    ASSERT_TRUE(org.GetUserNames("1", name, super, login));
    EXPECT_EQ(S(name), "管理员");
    EXPECT_EQ(S(login), "admin");
    EXPECT_EQ(super, 1);
}

// Two members named 张三: choosing the second hands the room to the second.
TEST_F(RoomsTest, PickerHandsTheRoomToTheChosenUserOfTwoWithOneName)
{
    TConferMgr& mgr = *IMRoot->ConferMgr;
    // Takes the place of the modal picker and goes through the same object by hand. The order
    // matters: Members limits what LoadUsers fetches, and the search needs its rows before it can
    // find anything.
    mgr.ShowUserPicker = [](const QString& members, TTranUserRcd& chosen) {
        TUserSelect picker;
        picker.Members = members;
        picker.LoadUsers();
        // No edit receives the focus here, so the callback that fills the search rows is called
        // directly.
        picker.Search.OnEnterCallback();
        // Both live users named 张三 must match and the deleted one must not. With any other number
        // the picker reports failure, and the ASSERT on SelectUser stops the test.
        const QList<TSearchResult> lines = picker.Search.Search("Bopomofo", "zs", DisplayText);
        if (lines.size() != 2)
            return false;
        for (const TSearchResult& line : lines)
            if (picker.Search.Item(line.Index).Key.startsWith("ZhangSan2"))
                picker.Search.Choose(line);
        return picker.Accept(chosen);
    };
    TTranUserRcd chosen;
    // The list has zhangsan2 in lower case while the user table has ZhangSan2. The user is found
    // all the same, and the result carries the spelling of the table.
    ASSERT_TRUE(mgr.SelectUser("zhangsan@quillon.local\r\nzhangsan2@quillon.local\r\n"
                               "zoe@quillon.local\r\ngone@quillon.local",
                               chosen));
    EXPECT_EQ(S(chosen.PID), "41");
    EXPECT_EQ(S(chosen.JID), "ZhangSan2@quillon.local");
    mgr.ChangeRoomOwner(kTeam, chosen.JID);
    EXPECT_EQ(ImScalar("select owner from t_conference_info where roomid = 'team@conference."
                       "quillon.local'"),
              "ZhangSan2@quillon.local");

    // Models a cancelled picker. chosen still holds user 41, so the check below also shows that
    // the old choice is wiped.
    mgr.ShowUserPicker = [](const QString&, TTranUserRcd&) { return false; };
    EXPECT_FALSE(mgr.SelectUser("zoe@quillon.local", chosen));
    EXPECT_EQ(S(chosen.JID), "") << "a cancelled picker leaves nobody chosen";
}

TEST_F(RoomsTest, PickerWithoutMembersOffersEveryLiveUser)
{
    TUserSelect picker;
    picker.LoadUsers();
    ASSERT_TRUE(picker.Users);
    QStringList pids;
    for (const TTranUserRcd& u : *picker.Users)
        pids << u.PID;
    pids.sort();
    // User 43 is missing because of its IsDelete mark; user 1 is the administrator. The sort
    // compares text, which happens to agree with the numbers here.
    EXPECT_EQ(S(pids.join(',')), "1,40,41,42");
    picker.Members = "nobody@quillon.local";
    picker.LoadUsers();
    // A member list that matches no user leaves Users unset, not set to an empty list, although
    // the same picker held four users a moment ago. Accept relies on this to refuse.
    EXPECT_FALSE(picker.Users);
    TTranUserRcd chosen;
    EXPECT_FALSE(picker.Accept(chosen));
}

TEST_F(RoomsTest, UnreachableDatabaseLeavesEverythingAsItWas)
{
    // Changes the settings the console connects with. Im and ImScalar do not go through them, so
    // the test can still look into the database afterwards.
    config_.Port = "1";  // nothing listens there
    TConferMgr& mgr = *IMRoot->ConferMgr;
    TOrgMgr& org = *IMRoot->OrgMgr;
    // Filled before the call, so that a failed load which emptied or reset the set would be
    // noticed. The user set further down works the same way.
    TRoomSet rooms = QList<TRoomRow>{{"kept", "", "", "", "", ""}};
    mgr.LoadRooms("quillon.local", "", rooms);
    ASSERT_TRUE(rooms);
    EXPECT_EQ(rooms->size(), 1);
    QString members = "stale";
    EXPECT_FALSE(mgr.RoomExists(kTeam, members));
    // Unlike the sets, the member text is cleared on failure, so old members cannot pass for those
    // of the room asked about.
    EXPECT_EQ(S(members), "");
    mgr.DeleteRoom(kTeam);
    mgr.ChangeRoomOwner(kTeam, "zoe@quillon.local");
    TUserSet users = QList<TTranUserRcd>{{"1", "a", "b"}};
    mgr.LoadUsersByJID("1", "", users);
    EXPECT_TRUE(users);
    EXPECT_FALSE(org.LoadProvinces());
    QString name, login;
    int super = 0;
    EXPECT_FALSE(org.GetUserNames("1", name, super, login));
    EXPECT_EQ(S(org.GetEnterpriseDomain("1")), "");
    // All three seeded rows are still there, so neither the deletion nor the owner change above
    // had an effect.
    EXPECT_EQ(ImScalar("select count(*) from t_conference_roles where roomid = 'team@conference."
                       "quillon.local'"),
              "3");
}
