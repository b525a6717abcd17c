// The SMS centre's web service as the console calls it (a loopback SOAP server
// plays the centre), the PID in its answer and the portal's jump-login address.
#include "Service_ORB3rd.h"
#include "console_test.h"
#include "held_port.h"
#include "http_loopback.h"
#include "soap_answer.h"
#include "uSMSMgr.h"
#include "uSystem.h"
#include "uWebLinks.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QXmlStreamReader>

namespace {

// The bare element without a <UserData> around it. That is enough, because acceptance depends on
// this text occurring in the answer.
constexpr const char* kAccepted = "<ReturnCode>11</ReturnCode>";

std::string S(const QString& s)
{
    return s.toStdString();
}

// Hashes the code-page bytes of the text, as the console does, so names with Chinese characters
// give the same digest on both sides.
QString Md5(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(ToAnsi(text), QCryptographicHash::Md5).toHex());
}

// One call as the centre read it: the operation, its namespace and its parameters.
struct TSoapCall {
    QString operation;
    QString ns;
    // A QMap lists its keys in sorted order, so comparisons of keys() say nothing about the order
    // in which the parameters were sent.
    QMap<QString, QString> params;
};

// Finds its way by depth instead of by prefix or name: the envelope is at 1, the body at 2, the
// operation at 3 and its parameters at 4.
TSoapCall ReadCall(const QByteArray& body)
{
    TSoapCall call;
    QXmlStreamReader xml(body);
    int depth = 0;
    QString param;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 3) {
                call.operation = xml.name().toString();
                call.ns = xml.namespaceUri().toString();
            } else if (depth == 4) {
                call.params[xml.name().toString()] = xml.readElementText();
                // readElementText has already consumed the closing tag, so the end-element branch
                // won't see it. Without this step the second parameter would be counted at depth 5
                // and lost.
                --depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return call;
}

// The text of one element of the inner <UserData> document; "<bad xml>" when the
// text is no well-formed XML.
QString UserDataValue(const QString& userData, const QString& name)
{
    QXmlStreamReader xml(userData);
    QString value;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == name)
            value = xml.readElementText();
    }
    // An error found anywhere in the text outweighs a value already read, so a document broken
    // after the wanted element fails too.
    return xml.hasError() ? QStringLiteral("<bad xml>") : value;
}

// The SMS centre: answers each call with what the test put in `answer`.
class SmsCentreTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        ConsoleFolderTest::SetUp();
        mgr_.ServiceUrl = centre_.Url("/Service_ORB3rd.asmx");
        mgr_.TimeoutMs = 5000;
    }
    // Gives an empty call when nothing has arrived, so a test fails on its comparison and not on
    // an empty list.
    TSoapCall LastCall() const
    {
        const QList<THttpRequest>& requests = centre_.Requests();
        return requests.isEmpty() ? TSoapCall() : ReadCall(requests.last().body);
    }

    QApplication& app_ = TestApp();  // before the server's sockets
    // Must be set before the first request, as calling an empty function throws. Returning nullopt
    // leaves the request without an answer.
    std::function<std::optional<THttpAnswer>(const TSoapCall&)> answer_;
    THttpLoopback centre_{[this](const THttpRequest& request) {
        return answer_(ReadCall(request.body));
    }};
    TSMSMgr mgr_;
};

}  // namespace

TEST_F(SmsCentreTest, ModuleAuthRequestCarriesTheAccountAndItsHash)
{
    answer_ = [](const TSoapCall& call) { return SoapResult(call.operation, kAccepted); };
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(mgr_.LoginAccount("corp01", "pa55"));

    ASSERT_EQ(centre_.Requests().size(), 1);
    const THttpRequest& request = centre_.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/Service_ORB3rd.asmx");
    EXPECT_EQ(request.headers.value("soapaction"), "\"ORB3rd/ModuleAuth\"");
    EXPECT_EQ(request.headers.value("content-type"), "text/xml; charset=utf-8");
    const TSoapCall call = LastCall();
    EXPECT_EQ(S(call.operation), "ModuleAuth");
    EXPECT_EQ(S(call.ns), "ORB3rd");
    EXPECT_EQ(S(call.params.value("_strInfo")), "<UserData><ModuleID>2</ModuleID></UserData>");

    // The parameter is itself an XML document carried as text. ReadCall undoes the escaping of the
    // envelope and UserDataValue then reads the inner document.
    const QString auth = call.params.value("_strAuth");
    const QString stamp = UserDataValue(auth, "Auth");
    const QDateTime stampTime = QDateTime::fromString(stamp, "yyyyMMddHHmmss");
    ASSERT_TRUE(stampTime.isValid()) << S(stamp);
    // The stamp has whole seconds in local time; the extra second allows for rounding at the lower
    // end.
    EXPECT_GE(stampTime.toSecsSinceEpoch(), before - 1) << "local time of the call";
    EXPECT_LE(stampTime.toSecsSinceEpoch(), QDateTime::currentSecsSinceEpoch());
    EXPECT_EQ(S(UserDataValue(auth, "LoginName")), "corp01");
    // The password never travels as typed: the hash covers login name, password and this very
    // stamp, so it differs from one second to the next.
    EXPECT_EQ(S(UserDataValue(auth, "LoginPwd")), S(Md5("corp01pa55" + stamp)));
}

TEST_F(SmsCentreTest, ValuesWithMarkupCharactersReachTheCentreIntact)
{
    answer_ = [](const TSoapCall& call) { return SoapResult(call.operation, kAccepted); };
    // Holds all five characters XML reserves, plus a blank and Chinese. The name is escaped for
    // the inner document and again for the envelope, and must come back unchanged after both
    // readings.
    const QString name = "a<b>&c\"d'e 张三";
    EXPECT_TRUE(mgr_.LoginAccount(name, "x"));
    const QString auth = LastCall().params.value("_strAuth");
    EXPECT_EQ(S(UserDataValue(auth, "LoginName")), S(name));
    EXPECT_EQ(S(UserDataValue(auth, "LoginPwd")), S(Md5(name + "x" + UserDataValue(auth, "Auth"))));

    // QueryAccountPID sends its second and third arguments as they are, without hashing. That
    // allows text which would end the element or a CDATA section early if it weren't escaped.
    EXPECT_EQ(mgr_.QueryAccountPID("<&>", "</LoginPwd>", "]]>"), -1) << "no PID in the answer";
    const QString again = LastCall().params.value("_strAuth");
    EXPECT_EQ(S(UserDataValue(again, "LoginName")), "<&>");
    EXPECT_EQ(S(UserDataValue(again, "LoginPwd")), "</LoginPwd>");
    EXPECT_EQ(S(UserDataValue(again, "Auth")), "]]>");
}

// Acceptance looks for the exact element anywhere in the text, so the second case passes without
// being XML. 110 fails because the closing tag must follow the 11. The PID counts only in an
// accepted answer: the third case holds 123 and still gives -1.
TEST_F(SmsCentreTest, OnlyAnAnswerHoldingReturnCode11AcceptsTheAccount)
{
    const struct {
        const char* result;
        bool accepted;
        int pid;
    } cases[] = {
        {"<UserData><ReturnCode>11</ReturnCode><PID>123</PID></UserData>", true, 123},
        {"note: <ReturnCode>11</ReturnCode> inside other text", true, -1},
        {"<UserData><ReturnCode>12</ReturnCode><PID>123</PID></UserData>", false, -1},
        {"<ReturnCode>110</ReturnCode>", false, -1},
        {"", false, -1},
    };
    for (const auto& c : cases) {
        answer_ = [&](const TSoapCall& call) { return SoapResult(call.operation, c.result); };
        // The preset text shows that a call which gets an answer clears the error, even when the
        // answer is a refusal.
        QString error = "unset";
        EXPECT_EQ(mgr_.LoginAccount("corp01", "pa55", &error), c.accepted) << c.result;
        EXPECT_EQ(S(error), "") << "a refusal is no failure: " << c.result;
        EXPECT_EQ(mgr_.QueryAccountPID("corp01", "hash", "20260101000000"), c.pid) << c.result;
    }
}

TEST_F(SmsCentreTest, FailedCallsAreReportedWithTheirReason)
{
    // A SOAP fault is a failed call, unlike a refusal: its text reaches the caller with the
    // escaped <x> turned back into plain characters.
    answer_ = [](const TSoapCall&) {
        return SoapFault("Server was unable to process request. ---> Account <x> locked");
    };
    QString error;
    EXPECT_FALSE(mgr_.LoginAccount("corp01", "pa55", &error));
    EXPECT_EQ(S(error), "Server was unable to process request. ---> Account <x> locked");
    EXPECT_EQ(mgr_.QueryAccountPID("corp01", "hash", "1", &error), -1);
    EXPECT_EQ(S(error), "Server was unable to process request. ---> Account <x> locked");

    answer_ = [](const TSoapCall&) { return THttpAnswer{404, "text/html", "<html>gone</html>"}; };
    EXPECT_FALSE(mgr_.LoginAccount("corp01", "pa55", &error));
    EXPECT_TRUE(error.contains("Not Found")) << S(error);

    // The HTTP status is fine here, so the failure has to come from reading the body.
    answer_ = [](const TSoapCall&) { return THttpAnswer{200, "text/xml", "<unclosed>"}; };
    EXPECT_FALSE(mgr_.LoginAccount("corp01", "pa55", &error));
    EXPECT_FALSE(error.isEmpty()) << "an answer that is no SOAP";
}

TEST_F(SmsCentreTest, RefusedConnectionIsAFailure)
{
    const THeldPort closed(THeldPort::ForTest);  // refuses connections while the test runs
    ASSERT_GT(closed.Port(), 0);
    mgr_.ServiceUrl = QString("http://127.0.0.1:%1/Service_ORB3rd.asmx").arg(closed.Port());
    QString error;
    EXPECT_FALSE(mgr_.LoginAccount("corp01", "pa55", &error));
    EXPECT_TRUE(error.contains("refused", Qt::CaseInsensitive)) << S(error);

    // An address that can't be used at all must end in the same way, as false with a reason.
    mgr_.ServiceUrl = "not an address";
    EXPECT_FALSE(mgr_.LoginAccount("corp01", "pa55", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(SmsCentreTest, SilentCentreTimesOutWhileTheConsoleRefusesToClose)
{
    bool waiting = false;
    // The state is taken inside the handler, the only moment at which the console is sure to be
    // waiting. Returning nullopt then keeps the centre silent.
    answer_ = [&](const TSoapCall&) -> std::optional<THttpAnswer> {
        waiting = IsWaitRunning();
        return std::nullopt;
    };
    mgr_.TimeoutMs = 300;
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(mgr_.LoginAccount("corp01", "pa55", &error));
    // Far above the 300 ms limit, so a slow machine passes while a call that ignored TimeoutMs and
    // kept a long default would not.
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(S(error), "No answer within 300 ms");
    EXPECT_TRUE(waiting) << "the call counts as a wait";
    // The wait has to be over once the call returns, or the console would go on refusing to close.
    EXPECT_FALSE(IsWaitRunning());
}

TEST(SoapProxy, EachOperationSendsItsActionAndParameterNames)
{
    TestApp();
    QList<TSoapCall> calls;
    QList<QByteArray> actions;
    THttpLoopback centre([&](const THttpRequest& request) {
        // The call is parsed first because the answer has to name the same operation as the
        // request.
        calls << ReadCall(request.body);
        actions << request.headers.value("soapaction");
        return SoapResult(calls.last().operation, "ok");
    });
    const auto proxy = GetService_ORB3rdSoap(centre.Url("/Service_ORB3rd.asmx"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(S(proxy->CancelEstimateCost("s1").Result), "ok");
    EXPECT_EQ(S(proxy->GetUserPID("corp01").Result), "ok");
    EXPECT_EQ(S(proxy->GetUserBalanceEx("a", "i").Result), "ok");
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(actions, (QList<QByteArray>{"\"ORB3rd/CancelEstimateCost\"", "\"ORB3rd/GetUserPID\"",
                                          "\"ORB3rd/GetUserBalanceEx\""}));
    EXPECT_EQ(calls[0].params.keys(), QStringList{"SessionID"});
    EXPECT_EQ(calls[1].params.keys(), QStringList{"loginname"});
    EXPECT_EQ(calls[2].params.keys(), (QStringList{"_strAuth", "_strInfo"}));

    // No proxy is made for an empty address or for a scheme other than HTTP, so callers have to
    // check the result for null.
    EXPECT_FALSE(GetService_ORB3rdSoap(""));
    EXPECT_FALSE(GetService_ORB3rdSoap("ftp://host/Service_ORB3rd.asmx"));
}

// Reading starts at the first opening tag: two PIDs give 7, the first one. A closing tag that
// stands only before the opening one doesn't count, and the text between must be a number as a
// whole, so "12a" gives -1 and not 12.
TEST(SmsReply, PIDLiesBetweenTheFirstPIDTags)
{
    const struct {
        const char* reply;
        int pid;
    } cases[] = {
        {"<ReturnCode>11</ReturnCode><PID>123</PID>", 123},
        {"<PID>7</PID><PID>8</PID>", 7},
        {"<PID></PID>", -1},
        {"<ReturnCode>11</ReturnCode>", -1},
        {"<PID>12", -1},
        {"</PID><PID>5", -1},
        {"<PID>12a</PID>", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSMSMgr::ParsePID(c.reply), c.pid) << c.reply;
}

TEST(SmsPortal, JumpLoginAddressMatchesAnIndependentlyComputedOne)
{
    TSMSMgr mgr;
    mgr.PortalLoginUrl = "http://portal.test/index.php?m=jump&a=entlogin&tourl=%s";
    // c = md5("1700000000plume")[0:10], h = md5("123" + c + "1700000000an.corvalue.brisk")
    EXPECT_EQ(S(mgr.BuildPortalLoginUrl(123, 1700000000)),
              "http://portal.test/index.php?m=jump&a=entlogin&tourl="
              "index.php%3Fm%3Dacc%26a%3Dindex&hash="
              "Jmg9NDlmNGMwYWMyMGVhNjE3OWI1ZTQxZmIxNzhjZjJlOTAmdT0xMjMmdD0xNzAwMDAwMDAwJmM9MDBjYzE2"
              "ZjZmZg%3D%3D");
}

TEST(SmsPortal, JumpLoginAddressCarriesTheRealUnixTimeThroughTheQuery)
{
    TSMSMgr mgr;
    mgr.PortalLoginUrl = "http://portal.test/index.php?m=jump&a=entlogin&tourl=%s";
    // This overload takes the time itself, so the test can only bracket it between two readings.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QByteArray url = mgr.BuildPortalLoginUrl(98765).toLatin1();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // As the portal reads it: the hash value form-decoded, then Base64.
    const QByteArray query = url.mid(url.indexOf('?') + 1);
    EXPECT_EQ(FormValue(query, "tourl"), "index.php?m=acc&a=index");
    // With this option a character outside the Base64 alphabet empties the result instead of being
    // skipped, so a hash value that was encoded wrongly fails the checks below.
    const QByteArray inner =
        QByteArray::fromBase64(FormValue(query, "hash").value_or(""),
                               QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray t = FormValue(inner, "t").value_or("");
    const QByteArray c = FormValue(inner, "c").value_or("");
    EXPECT_GE(t.toLongLong(), before);
    EXPECT_LE(t.toLongLong(), after);
    EXPECT_EQ(FormValue(inner, "u"), "98765");
    // c depends on t alone: the first ten hex digits of its hash. The last check then ties PID, c
    // and t together in h, so a change to one of them no longer matches.
    EXPECT_EQ(S(QString::fromLatin1(c)), S(Md5(QString::fromLatin1(t) + "plume").left(10)));
    EXPECT_EQ(S(QString::fromLatin1(FormValue(inner, "h").value_or(""))),
              S(Md5("98765" + QString::fromLatin1(c + t) + "an.corvalue.brisk")));
}

TEST(SmsPages, RegisterAndForgottenPasswordPagesOpenInTheBrowser)
{
    // Records the addresses in place of starting a browser; the scope below puts it in the shell's
    // place for this test.
    struct : TShell {
        void Open(const QString& target) override { opened << target; }
        QStringList opened;
    } shell;
    TShellScope scope(&shell);
    TSMSMgr mgr;
    mgr.OpenRegisterPage();
    EXPECT_TRUE(mgr.OpenForgotPasswordPage());
    EXPECT_EQ(shell.opened, (QStringList{SmsRegisterUrl, SmsForgotPasswordUrl}));
}
