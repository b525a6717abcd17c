// The SMS-centre account kept in smsdb.t_smsparam: saved with its salted hash,
// cleared, and the two rows always changed together.
#include "console_dbtest.h"
#include "uEntity.h"
#include "uSMSMgr.h"
#include "uSqlExecute.h"

#include <QCryptographicHash>

namespace {

class SmsAccountTest : public ConsoleDatabaseTest<SmsAccountTest> {
public:
    static constexpr const char* kStem = "_kvsms";
    static std::string Prepare(const std::string&) { return ""; }

protected:
    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        sms_ = Factory("smsdb");
        mgr_ = std::make_unique<TSMSMgr>(sms_.get());
        ASSERT_TRUE(Exec("drop trigger if exists t_smsparam_lock"));
        ASSERT_TRUE(Exec("update t_smsparam set paramvalue = case paramkey when 'Param1' then "
                         "'20240101000000' else '' end"));
    }

    bool Exec(const QString& sql) { return sms_->Connect() && sms_->Execute->ExecSQL(sql); }
    QString Row(const char* key)
    {
        QString value = "<failed>";
        if (sms_->Connect() &&
            sms_->Execute->Query(QString("select paramvalue from t_smsparam where paramkey = '%1'")
                                     .arg(key)))
            TEntity().GetField(0, value);
        return value;
    }

    std::unique_ptr<TMySqlDBFac> sms_;
    std::unique_ptr<TSMSMgr> mgr_;
};

std::string Md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

}  // namespace

TEST_F(SmsAccountTest, SavedAccountKeepsTheLoginNameAndTheSaltedHash)
{
    const struct {
        QString loginName;
        QString password;
    } cases[] = {
        {"corp01", "pa55"},
        {"o'brien", "it's"},   // quotes stay values
        {"短信帐号", "密码"},  // hashed in the console's code page
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(mgr_->SaveAccount(c.loginName, c.password)) << S(c.loginName);
        EXPECT_EQ(S(Row("username")), S(c.loginName));
        EXPECT_EQ(S(Row("password")),
                  Md5(ToAnsi(c.loginName) + ToAnsi(c.password) + "20240101000000"));
        EXPECT_EQ(S(mgr_->GetUserName()), S(c.loginName));
        EXPECT_EQ(S(mgr_->GetPassword()), S(Row("password")));
        EXPECT_EQ(S(mgr_->GetParam1()), "20240101000000");
    }

    ASSERT_TRUE(mgr_->ClearAccount());
    EXPECT_EQ(S(Row("username")), "") << "the row stays, emptied";
    EXPECT_EQ(S(Row("password")), "");
}

TEST_F(SmsAccountTest, AccountIsNotSavedWithoutParam1)
{
    ASSERT_TRUE(Exec("update t_smsparam set paramvalue = '' where paramkey = 'Param1'"));
    EXPECT_FALSE(mgr_->SaveAccount("corp01", "pa55"));
    EXPECT_EQ(S(Row("username")), "");
    EXPECT_EQ(S(Row("password")), "");
}

TEST_F(SmsAccountTest, FailedPasswordRowLeavesTheLoginNameAsItWas)
{
    ASSERT_TRUE(mgr_->SaveAccount("corp01", "pa55"));
    const QString hash = Row("password");
    ASSERT_TRUE(Exec("create trigger t_smsparam_lock before update on t_smsparam for each row "
                     "if new.paramkey = 'password' then "
                     "signal sqlstate '45000' set message_text = 'password row locked'; end if"));
    EXPECT_FALSE(mgr_->SaveAccount("corp02", "other"));
    EXPECT_EQ(S(Row("username")), "corp01");
    EXPECT_FALSE(mgr_->ClearAccount());
    EXPECT_EQ(S(Row("username")), "corp01");
    EXPECT_EQ(S(Row("password")), S(hash));
}

TEST_F(SmsAccountTest, UnreachableDatabaseGivesEmptyValuesAndFalse)
{
    sms_->Disconnect();
    config_.Port = "1";
    EXPECT_FALSE(mgr_->SaveAccount("corp01", "pa55"));
    EXPECT_FALSE(mgr_->ClearAccount());
    EXPECT_EQ(S(mgr_->GetParam1()), "");
    EXPECT_EQ(S(mgr_->GetUserName()), "");
}
