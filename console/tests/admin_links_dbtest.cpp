// Addresses of the management pages for the logged-in administrator, read from
// the organisation database.
#include "console_dbtest.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uWebLinks.h"

namespace {

class AdminLinksTest : public ConsoleDatabaseTest<AdminLinksTest> {
public:
    static constexpr const char* kStem = "_kvlinks";
    static std::string Prepare(const std::string&) { return ""; }

protected:
    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        IMRoot = new TIMRoot;
        IMRoot->OrgFac = Factory("orb5");
        TMySqlDBFac& org = *IMRoot->OrgFac;
        ASSERT_TRUE(org.Connect() &&
                    org.Execute->Query("select PID from t_user where LoginName = 'admin'"));
        IMRoot->Entity->GetField(0, adminPid_);
        ASSERT_FALSE(adminPid_.isEmpty());
        WriteAnsi(Path(ServerCfgFile),
                  "[SmartORBWs]\r\nQuillonURL=http://10.0.0.2:8081/uc/index.php?q=%s\r\n");
    }
    void TearDown() override
    {
        AdminPID.clear();
        ConsoleDatabaseTest::TearDown();
    }

    QString adminPid_;
};

}  // namespace

TEST_F(AdminLinksTest, LinksSignTheStoredAccountOfTheLoggedInAdministrator)
{
    AdminPID = adminPid_;
    // Signed with the seeded administrator's stored password, computed outside.
    EXPECT_EQ(S(GetWebAdminUrl()),
              "http://10.0.0.2:8081/uc/index.php?q="
              "dXNlcm5hbWU9YWRtaW4maz04OTkxYTUzNjI4ZmMyMDIxZjMyYjYxMDU1NGNkNzcwYiZ2PThkZjFh%0D%0A"
              "NzYzYjYzZTBiM2MwZGRmZjM1YmRmODU0NjBhJmFjdGlvbj1xdWlsbG9uYWRtaW4mY2xpZW50PTMu%0D%0A"
              "MA%3D%3D");

    // In MD5 mode the stored digest is what is signed.
    ASSERT_TRUE(IMRoot->OrgFac->Connect() &&
                IMRoot->OrgFac->Execute->ExecSQL(
                    "update t_user set Password = md5('tulip904') where PID = " + adminPid_));
    EXPECT_EQ(S(GetWebFileArkUrl()),
              "http://10.0.0.2:8081/uc/index.php?q="
              "dXNlcm5hbWU9YWRtaW4maz0xMjA0YjNkNTRjYzg2ZmFhMDE4Yjk3MThhYTI3ZWIzOSZ2PTNkOTlh%0D%0A"
              "NWRjN2RmY2VmMGZjOTAyYzVhODRiMTAxNDM4JmFjdGlvbj1maWxlQXJrJmNsaWVudD0zLjA%3D");
    ASSERT_TRUE(IMRoot->OrgFac->Execute->ExecSQL(
        "update t_user set Password = 'tulip904' where PID = " + adminPid_));

    const struct {
        QString (*build)();
        const char* action;
    } pages[] = {
        {GetWebRoleUrl, "role"},   {GetWebAppUrl, "app"},     {GetWebAttrsUrl, "attrs"},
        {GetWebGroupUrl, "group"}, {GetWebAdminUrl, "quillonadmin"},
    };
    for (const auto& page : pages)
        EXPECT_EQ(S(page.build()), "http://10.0.0.2:8081/uc/index.php?q=" +
                                       S(BuildSignedQuery("admin", "tulip904", "", page.action)))
            << page.action;
    EXPECT_EQ(S(GetSignedPageUrl("departure")),
              "http://10.0.0.2:8081/uc/index.php?q=" +
                  S(BuildSignedQuery("admin", "tulip904", "", "departure")));
}

TEST_F(AdminLinksTest, NoAdministratorGivesNoLink)
{
    for (const QString& pid : {QString(), QString("999999"), QString("1 or 1=1")}) {
        AdminPID = pid;
        EXPECT_EQ(S(GetWebAdminUrl()), "") << S(pid);
    }
}
