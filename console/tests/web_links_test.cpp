// Signed addresses of the web application's management pages, the local help
// addresses and opening an address in the desktop's browser.
#include "console_test.h"
#include "http_loopback.h"
#include "shell_fake.h"
#include "uShareTypes.h"
#include "uWebLinks.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

namespace {

// The key the web application checks the signatures with.
constexpr const char* kKey = "Tq7LmPa2Xc4KdE9w";

// Fixture for the tests that read the server list or the client settings from the console folder.
// The tests of URLEncode, BuildSignedQuery and ShellOpen need no folder and do without it.
class WebLinksTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        TestApp();
        ConsoleFolderTest::SetUp();
    }
    // The format is stored as given, so a caller that expects a page address must include the %s
    // that the signed query replaces.
    void WriteTemplate(const QString& format)
    {
        WriteAnsi(Path(ServerCfgFile), "[SmartORBWs]\r\nQuillonURL=" + format + "\r\n");
    }
};

std::string S(const QString& s)
{
    return s.toStdString();
}

// The digest is returned as 32 lower-case hex digits, not as 16 raw bytes. The signature check
// depends on that: it compares text, and k.right(9) takes nine hex digits.
QByteArray Md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Sets the three fields that the address tests vary; the others keep the defaults of TEditUser.
// The password goes in as stored, so a digest has to be passed as a digest.
TEditUser Admin(const QString& pid, const QString& loginName, const QString& password)
{
    TEditUser user;
    user.PID = pid;
    user.LoginName = loginName;
    user.Password = password;
    return user;
}

}  // namespace

TEST(URLEncode, CopiesUnreservedCharactersAndEscapesEveryOtherByte)
{
    // The escapes work on UTF-8 bytes, so one Chinese character yields three of them. A space must
    // become %20, not "+", and "~" is escaped too, although common URL encoders leave it alone.
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"AZaz09-._", "AZaz09-._"},
        {"a b", "a%20b"},
        {"~*", "%7E%2A"},
        {"+/=&%", "%2B%2F%3D%26%25"},
        {"\r\n", "%0D%0A"},
        {"张", "%E5%BC%A0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(URLEncode(QString::fromUtf8(c.text))), c.encoded) << c.text;
}

// Expected queries computed outside the console: MD5 of the UTF-8 login name, the
// password in the console's code page and the key; Base64 in lines of 76 with CR LF;
// every byte but letters, digits, "-", "." and "_" percent-encoded.
TEST(SignedQuery, MatchesIndependentlyComputedQueries)
{
    // A full line of 76 characters carries 57 bytes. The "root" query has 13 bytes for the name
    // field, 35 each for k and v, 20 for the action and 11 for the client, which makes 114, or
    // exactly two lines. "admin" is one byte longer, so a third line holds that single byte with
    // two padding signs and gets no closing line break.
    const struct {
        const char* loginName;
        const char* password;
        const char* action;
        const char* query;
    } cases[] = {
        {"admin", "tulip904", "quillonadmin",
         "dXNlcm5hbWU9YWRtaW4maz04OTkxYTUzNjI4ZmMyMDIxZjMyYjYxMDU1NGNkNzcwYiZ2PThkZjFh%0D%0A"
         "NzYzYjYzZTBiM2MwZGRmZjM1YmRmODU0NjBhJmFjdGlvbj1xdWlsbG9uYWRtaW4mY2xpZW50PTMu%0D%0A"
         "MA%3D%3D"},
        // Signed in UTF-8, the password in its GBK bytes.
        {"管理员", "密码1", "role",
         "dXNlcm5hbWU9566h55CG5ZGYJms9YmFlNjVhOTE0NmI0OWU1YmU1YzJjNDk4NmU5ZDhhZDQmdj1l%0D%0A"
         "ZjM0MmIyNGViNzc4NWE0NTJhZjkxMzQ0YjRlYjdiMiZhY3Rpb249cm9sZSZjbGllbnQ9My4w"},
        // In MD5 mode the stored password is the digest, and that is what is signed.
        {"admin", "1f1155d33241a5b2a729d4ce7bdf4155", "fileArk",
         "dXNlcm5hbWU9YWRtaW4maz0xMjA0YjNkNTRjYzg2ZmFhMDE4Yjk3MThhYTI3ZWIzOSZ2PTNkOTlh%0D%0A"
         "NWRjN2RmY2VmMGZjOTAyYzVhODRiMTAxNDM4JmFjdGlvbj1maWxlQXJrJmNsaWVudD0zLjA%3D"},
        // 114 bytes make two full lines: the last one ends with its line break too.
        {"root", "tulip904", "quillonadmin",
         "dXNlcm5hbWU9cm9vdCZrPTg1ZWI3MjNjZjVhZmE5ZmYyYjRlMTAwYzVjODI2NzBiJnY9NWM0MzZj%0D%0A"
         "OGYyZTBkZmU2NmRiNzhiM2VkNWRmYjJmMTUmYWN0aW9uPXF1aWxsb25hZG1pbiZjbGllbnQ9My4w%0D%0A"},
        // Base64 "+" and "/".
        {"~~~???", "secret", "role",
         "dXNlcm5hbWU9fn5%2BPz8%2FJms9NjNlYzY1YzE2ZmM5ZmQzMDdhNWY4ZmJjOTc2ZmExZDImdj05MGEw%0D%0A"
         "YmUyM2UxNmZkZDk1ZGFlZTRlYmIwZmExYmFkNiZhY3Rpb249cm9sZSZjbGllbnQ9My4w"},
        // Query syntax in the name is escaped inside the query; the name itself is signed.
        {"a+b/c=d&e%f", "x", "app",
         "dXNlcm5hbWU9YSUyQmIvYyUzRGQlMjZlJTI1ZiZrPTQzZThjNzBhNTgwNmEwOTk1YmFhY2MxYjg5%0D%0A"
         "NDE1MGQzJnY9YWUzM2ZkMmI5ZWJjYzM4OTEzZjJiNzU0YWM0MjY0ZTEmYWN0aW9uPWFwcCZjbGll%0D%0A"
         "bnQ9My4w"},
    };
    for (const auto& c : cases) {
        // The expected queries are computed without the third argument, so its value here must
        // leave no trace in the result.
        const QString query = BuildSignedQuery(QString::fromUtf8(c.loginName),
                                               QString::fromUtf8(c.password), "20261212", c.action);
        EXPECT_EQ(S(query), c.query) << c.loginName;
    }
}

TEST_F(WebLinksTest, WebApplicationAcceptsTheSignatureOfTheLinkItReceives)
{
    // Keyed by the UTF-8 bytes of the login name, the form in which the name comes out of the
    // decoded query. The passwords stay text until ToAnsi turns them into the bytes that are
    // signed.
    const QMap<QByteArray, QString> passwords = {
        {"admin", "tulip904"},
        {"张三", "密码1"},
        {"a+b/c=d&e%f", "p+w&d"},
        {"~~~???", "1f1155d33241a5b2a729d4ce7bdf4155"},
    };
    // Reads the link as the web application does and checks both signatures.
    THttpLoopback web([&](const THttpRequest& request) -> std::optional<THttpAnswer> {
        const QByteArray query = request.target.mid(request.target.indexOf('?') + 1);
        QByteArray lines = FormValue(query, "q").value_or(QByteArray());
        // The line breaks must go before decoding: with AbortOnBase64DecodingErrors a CR or LF
        // counts as an illegal character and the result would be empty.
        lines.replace("\r\n", "");
        const QByteArray inner =
            QByteArray::fromBase64(lines, QByteArray::AbortOnBase64DecodingErrors);
        // A query without a name becomes "?", which is not in the table, so it ends in the 403
        // answer below.
        const QByteArray user = FormValue(inner, "username").value_or("?");
        const QByteArray k = Md5(user + ToAnsi(passwords.value(user)) + kKey);
        // The second signature is chained to the first: it covers the name, the key and the last
        // nine hex digits of k. A change in how k is built therefore changes v as well.
        const QByteArray v = Md5(user + kKey + k.right(9));
        // The table is asked for the name as well, because value() gives an empty password for an
        // unknown one, and signatures over an empty password could still match.
        if (!passwords.contains(user) || FormValue(inner, "k") != k || FormValue(inner, "v") != v ||
            FormValue(inner, "client") != "3.0")
            return THttpAnswer{403, "text/plain", "bad signature: " + inner};
        // Echoes the decoded name and action, so the client side can tell that both survived the
        // two layers of encoding.
        return THttpAnswer{200, "text/plain", user + " " + FormValue(inner, "action").value()};
    });
    // The template has a parameter of its own before q, so the signed text must also work when it
    // isn't the first part of the query.
    WriteTemplate(web.Url("/uc/admin/login.php?from=console&q=%s"));

    QNetworkAccessManager client;
    for (auto it = passwords.begin(); it != passwords.end(); ++it) {
        const QString name = QString::fromUtf8(it.key());
        const QString url = SignedPageUrl(Admin("7", name, it.value()), WebActionGroup);
        ASSERT_FALSE(url.isEmpty());
        // StrictMode refuses an address with illegal characters instead of repairing it, so a
        // missing escape shows up here.
        QNetworkReply* reply = client.get(QNetworkRequest(QUrl(url, QUrl::StrictMode)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that has already finished would not signal again, and the spy would wait in
        // vain; hence the check of isFinished() first.
        ASSERT_TRUE(reply->isFinished() || finished.wait(5000)) << S(name);
        // The body is read into the message only when the status differs. On success it is still
        // unread for the next check.
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200)
            << S(name) << ": " << reply->readAll().toStdString();
        EXPECT_EQ(QString::fromUtf8(reply->readAll()), name + " group");
        reply->deleteLater();
    }
    // One request for each account: nothing was repeated or redirected on the way.
    EXPECT_EQ(web.Requests().size(), passwords.size());
}

// Each step adds one of the things an address needs: the server list, the template in it, and the
// administrator's PID. Until the last one is there the result is an empty string.
TEST_F(WebLinksTest, PageAddressNeedsAnAdministratorAndATemplate)
{
    EXPECT_EQ(S(SignedPageUrl(Admin("1", "admin", "tulip904"), WebActionAdmin)), "")
        << "no server list";
    // This other entry also holds an address with %s, so an empty result shows that it isn't taken
    // in place of QuillonURL.
    WriteAnsi(Path(ServerCfgFile), "[SmartORBWs]\r\nOrgRefURL=http://x/%s\r\n");
    EXPECT_EQ(S(SignedPageUrl(Admin("1", "admin", "tulip904"), WebActionAdmin)), "")
        << "no address template";
    WriteTemplate("http://10.0.0.2:8081/uc/index.php?sign=%s");
    EXPECT_EQ(S(SignedPageUrl(Admin("", "admin", "tulip904"), WebActionAdmin)), "")
        << "no administrator record";
    EXPECT_EQ(S(SignedPageUrl(Admin("1", "admin", "tulip904"), WebActionAdmin)),
              "http://10.0.0.2:8081/uc/index.php?sign=" +
                  S(BuildSignedQuery("admin", "tulip904", "", "quillonadmin")));
}

TEST_F(WebLinksTest, ServerListIsLookedForOutsideAnIMKavrelFolder)
{
    // The list is written to the base folder alone. ConsoleFolder ends with a slash, as the file
    // name is appended to it directly.
    const QString base = ConsoleFolder;
    WriteBytes(base + ServerCfgFile, "[SmartORBWs]\r\nQuillonURL=http://h/%s\r\n");
    // Both spellings must lead to the parent folder, so the folder name is compared without regard
    // to case.
    for (const char* sub : {"IMKavrel/", "imkavrel/"}) {
        ConsoleFolder = base + sub;
        EXPECT_EQ(S(GetServerCfgInfPath()), S(base + ServerCfgFile)) << sub;
        EXPECT_EQ(S(GetWebAdminUrlFormat()), "http://h/%s") << sub;
    }
    // The parent does hold a list here, yet a folder with another name must not fall back to it.
    ConsoleFolder = base + "Other/";
    EXPECT_EQ(S(GetServerCfgInfPath()), "") << "a folder without the list";
    EXPECT_EQ(S(GetWebAdminUrlFormat()), "");
}

TEST_F(WebLinksTest, LocalAddressesComeFromTheWebServerSettings)
{
    // Without settings the address is still put together, with host and port empty. Callers get a
    // text that isn't blank, not an empty one.
    EXPECT_EQ(S(GetDownloadCenterUrl()), "http://:/down") << "settings missing";
    WriteAnsi(Path(ClientConfigFile),
              "[appservice]\r\napache22_ip=192.168.1.5\r\napache22_port2=8080\r\n");
    EXPECT_EQ(S(GetDownloadCenterUrl()), "http://192.168.1.5:8080/down");
    EXPECT_EQ(S(GetLDAPHelpUrl()), "http://192.168.1.5:8080/down/faqcon/26");
    EXPECT_EQ(S(GetVideoMeetingHelpUrl()), "http://192.168.1.5:8080/down/faqcon/27");
    EXPECT_EQ(S(GetSMSHelpUrl()), "http://192.168.1.5:8080/down/faqcon/24");
}

TEST(ShellOpen, OpensEveryTextButABlankOne)
{
    // The scope puts the recording shell in place of the desktop's, so the test opens no browser.
    // The list must hold the third text alone: an empty text and one of spaces are both dropped.
    TRecordingShell shell;
    TShellScope scope(&shell);
    ShellOpen("");
    ShellOpen("   ");
    ShellOpen("http://192.168.1.5:8080/down");
    EXPECT_EQ(shell.opened, QStringList{"http://192.168.1.5:8080/down"});
}
