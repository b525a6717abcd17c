// The organisation refresh request: the published address filled with the
// enterprise of the organisation database, sent to a web server on loopback.
#include "QLCommon.h"
#include "console_dbtest.h"
#include "held_port.h"
#include "uWebLinks.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace qt = quillon::testing;

namespace {

// A web server that records the request line of every GET and answers 200.
class RecordingWebServer : public QObject {
public:
    RecordingWebServer()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto serve = [this, s] {
                    buffer_[s] += s->readAll();
                    if (!buffer_[s].contains("\r\n\r\n"))
                        return;
                    requests << QString::fromUtf8(buffer_[s].left(buffer_[s].indexOf("\r\n")));
                    buffer_[s].clear();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    s->disconnectFromHost();
                };
                connect(s, &QTcpSocket::readyRead, s, serve);
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                serve();
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }

    QStringList requests;

private:
    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffer_;
};

class OrgRefreshTest : public ConsoleDatabaseTest<OrgRefreshTest> {
public:
    static constexpr const char* kStem = "_kvorgref";
    static std::string Prepare(const std::string&) { return ""; }

protected:
    void SetUp() override
    {
        ConsoleDatabaseTest::SetUp();
        TestApp();
        web_ = std::make_unique<RecordingWebServer>();  // needs the application's events
        CreateIMRoot();
        IMRoot->OrgFac = Factory("orb5");
        IMRoot->IMFac = Factory("quillondb");
        key_ = MD5Hex(QDate::currentDate().toString("yyyyMMdd"));
    }
    void Publish(const QString& format)
    {
        WriteAnsi(Path(QString(UpdateFolder) + ServerCfgFile),
                  "[SmartORBWs]\r\nOrgRefURL=" + format + "\r\n");
    }
    QString Format() const
    {
        return QString("http://127.0.0.1:%1/org/refresh.php?id=%s&k=%s").arg(web_->Port());
    }

    std::unique_ptr<RecordingWebServer> web_;
    QString key_;
};

}  // namespace

TEST_F(OrgRefreshTest, SendsTheSoleEnterpriseAndTheDailyKey)
{
    Publish(Format());
    // The work connection stands on another database: the enterprise is still found.
    ASSERT_TRUE(IMRoot->IMFac->Connect());
    DataModule1->Hold.Release();
    RequestOrgRefresh();
    EXPECT_EQ(web_->requests, QStringList({"GET /org/refresh.php?id=1&k=" + key_ + " HTTP/1.1"}));
}

TEST_F(OrgRefreshTest, SendsAnEmptyAccountUnlessExactlyOneEnterpriseIsFound)
{
    Publish(Format());
    const std::string orb5 = S(Db("orb5"));
    ASSERT_EQ(qt::exec(orb5, "INSERT INTO t_enterprise (AccountID, AccountName, Domain) "
                             "VALUES (2, 'second', 'second.local')"),
              "");
    RequestOrgRefresh();
    ASSERT_EQ(qt::exec(orb5, "DELETE FROM t_enterprise WHERE AccountID = 2"), "");

    // A server that cannot be reached: the request still goes out.
    IMRoot->OrgFac->Disconnect();
    config_.Port = "1";
    RequestOrgRefresh();
    const QString empty = "GET /org/refresh.php?id=&k=" + key_ + " HTTP/1.1";
    EXPECT_EQ(web_->requests, QStringList({empty, empty}));
}

TEST_F(OrgRefreshTest, SendsNothingWithoutAnAddressAndSurvivesAnAbsentWebServer)
{
    RequestOrgRefresh();  // no published file
    Publish("");
    RequestOrgRefresh();
    Publish(Format() + "&x=%s");  // asks for a third text
    RequestOrgRefresh();
    EXPECT_TRUE(web_->requests.isEmpty());

    // Nobody listens on the address: the failure is swallowed.
    const THeldPort closed(THeldPort::ForTest);  // refuses connections while the test runs
    ASSERT_GT(closed.Port(), 0);
    Publish(QString("http://127.0.0.1:%1/o?%s%s").arg(closed.Port()));
    RequestOrgRefresh();
    EXPECT_TRUE(web_->requests.isEmpty());
}
