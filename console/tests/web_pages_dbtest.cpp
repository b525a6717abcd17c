// The web application's management pages in the embedded browser: each opens the
// administrator's signed link 100 ms after every show, the loading panel gives way
// to the browser when the page has loaded, a page that cannot load shows the
// browser's error page, and a page without link keeps the failure text.
#include "console_dbtest.h"
#include "held_port.h"
#include "http_loopback.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uWebLinks.h"
#include "uWebPages.h"
#include "uWindowClass.h"

#include "QLSkinPanel.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The key the web application checks the signatures with.
constexpr const char* kKey = "Tq7LmPa2Xc4KdE9w";
// Upper limit in milliseconds for waiting on the browser. The waits end as soon as their condition
// holds, so a high value costs time only in a failing run.
constexpr int kWaitMs = 20000;

// Gives hex text, which CheckedLogin compares with the query and from which it takes the last nine
// digits of k.
QByteArray Md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// What the web application makes of a signed query: the login name when both
// signatures hold for the stored password, else empty; `action` := its action.
QString CheckedLogin(const QByteArray& target, const QByteArray& storedPassword, QString& action)
{
    // The query is kept fully encoded, so that escaped characters inside q can't be mistaken for
    // separators of the outer query.
    const QUrlQuery outer(QUrl::fromEncoded(target).query(QUrl::FullyEncoded));
    const QByteArray packed =
        QByteArray::fromPercentEncoding(outer.queryItemValue("q", QUrl::FullyEncoded).toLatin1());
    // Base64 decoding in its default mode skips the CR LF between the lines, so they needn't be
    // removed first.
    const QUrlQuery inner(QString::fromUtf8(QByteArray::fromBase64(packed)));
    // The name is escaped once more inside the packed query. The signatures cover the plain name,
    // so it is decoded fully before hashing.
    const QByteArray user = inner.queryItemValue("username", QUrl::FullyDecoded).toUtf8();
    const QByteArray k = inner.queryItemValue("k").toLatin1();
    const QByteArray v = inner.queryItemValue("v").toLatin1();
    // Set before the signatures are checked, so the caller gets the action even when the returned
    // name is empty.
    action = inner.queryItemValue("action");
    // The password must come in as the bytes that were signed. The callers pass plain ASCII, which
    // is the same in UTF-8 and in the console's code page.
    if (k != Md5(user + storedPassword + kKey) || v != Md5(user + kKey + k.right(9)))
        return QString();
    return QString::fromUtf8(user);
}

// Fixture with a test database and the administrator's record. The pages take their link from two
// places the tests can change: the global AdminPID and the template in the server list.
class WebPagesTest : public ConsoleDatabaseTest<WebPagesTest> {
public:
    static constexpr const char* kStem = "_kvweb";
    static std::string Prepare(const std::string&) { return ""; }

protected:
    void SetUp() override
    {
        TestApp();
        ConsoleDatabaseTest::SetUp();
        CreateRootOnTestDatabases();
        TMySqlDBFac& org = *IMRoot->OrgFac;
        // A failed assertion in SetUp keeps the test body from running, so no page is made without
        // a connection and a query result.
        ASSERT_TRUE(org.Connect() &&
                    org.Execute->Query("select PID from t_user where LoginName = 'admin'"));
        // PID is the one column selected, hence field 0. If no row has the login name, the check
        // below stops the test.
        IMRoot->Entity->GetField(0, AdminPID);
        ASSERT_FALSE(AdminPID.isEmpty());
    }
    void TearDown() override
    {
        // Both are globals that outlive the fixture; left as they are, they would decide what the
        // next test's pages show.
        AdminPID.clear();
        GuideMode = false;
        ConsoleDatabaseTest::TearDown();
    }
    // The base must have no query of its own, since "?q=%s" is appended to it. Use a path below
    // /uc/ if the test counts requests, as PageRequests looks for that prefix.
    void PointLinksAt(const QString& base)
    {
        WriteAnsi(Path(ServerCfgFile), "[SmartORBWs]\r\nQuillonURL=" + base + "?q=%s\r\n");
    }
    // Runs the event loop until the loading panel is no longer in front. The browser's error page
    // also ends the wait, so success here doesn't prove that the page was loaded.
    static bool WaitForBrowserInFront(const TFrmWebPage& page)
    {
        return QTest::qWaitFor([&] { return !page.LoadingInFront(); }, kWaitMs);
    }
};

std::optional<THttpAnswer> Page(const QByteArray& body)
{
    return THttpAnswer{200, "text/html; charset=utf-8", body};
}

// Requests of the management page (the browser may also ask for an icon).
qsizetype PageRequests(const THttpLoopback& server)
{
    // Goes by the path alone: "/uc/index.php?q=..." counts, while a request for an icon at the
    // root of the server does not.
    return std::count_if(server.Requests().begin(), server.Requests().end(),
                         [](const THttpRequest& r) { return r.target.startsWith("/uc/"); });
}

// Searches from the newest request backwards. The result refers to an entry of the server's own
// list, so use it before further requests can come in.
const THttpRequest& LastPageRequest(const THttpLoopback& server)
{
    for (auto r = server.Requests().rbegin(); r != server.Requests().rend(); ++r) {
        if (r->target.startsWith("/uc/"))
            return *r;
    }
    // Reached when no page was requested; it needs at least one request of another kind in the
    // list. The caller checks the count of page requests beforehand.
    return server.Requests().first();
}

}  // namespace

TEST_F(WebPagesTest, EveryPageOpensItsSignedLinkAtTheWebApplication)
{
    THttpLoopback server([](const THttpRequest&) { return Page("<html><body>ok</body></html>"); });
    PointLinksAt(server.Url("/uc/index.php"));
    // For each page: its class name, the object name of its browser and the action its link must
    // carry. The browser names differ between pages, and findChild below fails if one is renamed.
    const struct {
        const char* className;
        const char* browser;
        const char* action;
    } pages[] = {
        {"TFrmWebUserLabel", "WBWebMgr", "attrs"},
        {"TfrmWebUserDeparture", "WBWebMgr", "departure"},
        {"TfrmWebotherinterface", "WBWebMgr", "otherinterface"},
        {"TFrmWebRoomLabel", "WBWebMgr", "group"},
        {"TFrmWebOrgAuthority", "WBWeb", "role"},
        {"TFrmWebFileArk", "WBWebFileArk", "fileArk"},
        {"TFrmWebMgr", "WBWebMgr", "app"},
        {"TFrmWebOrg", "WBWebOrg", "quillonadmin"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.className);
        // The page comes without a parent, so the caller owns it. It is destroyed at the end of
        // each round, before the next page is made.
        std::unique_ptr<QWidget> widget(MakeWebPage(p.className));
        auto* page = qobject_cast<TFrmWebPage*>(widget.get());
        ASSERT_TRUE(page);
        // The loading panel must be in front from the start, before the first show.
        EXPECT_TRUE(page->LoadingInFront());
        EXPECT_EQ(page->LoadPanel()->Caption(), QString::fromUtf8(WebLoadingText));
        auto* browser = page->findChild<QWebEngineView*>(p.browser);
        ASSERT_TRUE(browser);
        // The server is shared by the whole loop, so the count is compared with its value before
        // this show. The exact "+ 1" also catches a page that navigates twice.
        const qsizetype before = PageRequests(server);
        page->resize(640, 480);
        page->show();
        ASSERT_TRUE(WaitForBrowserInFront(*page));
        ASSERT_EQ(PageRequests(server), before + 1);
        const THttpRequest& request = LastPageRequest(server);
        QString action;
        // The administrator's password as it is stored in the test database.
        EXPECT_EQ(S(CheckedLogin(request.target, "tulip904", action)), "admin");
        EXPECT_EQ(S(action), p.action);
        // The address the browser ends at must equal the request the server received, escape for
        // escape. A redirect or a different encoding of the signed text would show here.
        EXPECT_EQ(browser->url().toString(QUrl::FullyEncoded).toLatin1(),
                  server.Url("").toLatin1() + request.target);
    }
}

TEST_F(WebPagesTest, EachShowNavigatesAgainAfterAShortDelay)
{
    THttpLoopback server([](const THttpRequest&) { return Page("<html><body>ok</body></html>"); });
    PointLinksAt(server.Url("/uc/index.php"));
    std::unique_ptr<QWidget> widget(MakeWebPage("TFrmWebRoomLabel"));
    auto* page = static_cast<TFrmWebPage*>(widget.get());
    page->show();
    // show() merely starts the delay. No event loop has run since, so a request counted here would
    // mean that the page navigated from within show().
    EXPECT_EQ(PageRequests(server), 0);  // not before the delay
    ASSERT_TRUE(WaitForBrowserInFront(*page));
    page->hide();
    page->show();
    // Waits for the second request instead of the browser, which was already in front after the
    // first load and so says nothing about the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageRequests(server) == 2; }, kWaitMs));
    // A reload navigates at once.
    QMetaObject::invokeMethod(page, "ReloadPage");
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageRequests(server) == 3; }, kWaitMs));
}

TEST_F(WebPagesTest, APageWithoutLinkKeepsTheFailureText)
{
    // Three ways to have no link: an empty PID, a PID without a record, and a valid PID without a
    // server list. AdminPID is read here, after SetUp has filled it.
    const struct {
        const char* why;
        QString pid;
        bool template_;
    } cases[] = {
        {"no administrator", QString(), true},
        {"unknown administrator", "999999", true},
        {"no DIDazuraCfg.inf", AdminPID, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears the list left by the round before; otherwise the last case would still find a
        // template.
        QFile::remove(Path(ServerCfgFile));
        // Nothing has to answer at this address, because the cases expect that no link is made.
        if (c.template_)
            PointLinksAt("http://127.0.0.1:9/uc/index.php");
        // The global is exchanged for the length of one case and put back at the end of the round.
        // If an assertion leaves the test early, TearDown clears it.
        const QString admin = AdminPID;
        AdminPID = c.pid;
        for (const char* className : {"TFrmWebUserLabel", "TFrmWebOrg"}) {
            std::unique_ptr<QWidget> widget(MakeWebPage(className));
            auto* page = static_cast<TFrmWebPage*>(widget.get());
            page->show();
            const QString failure = QString::fromUtf8(WebNoLinkText);
            // The text appears after the delay that follows the show, so it has to be waited for.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return page->LoadPanel()->Caption() == failure; }, 5000));
            EXPECT_TRUE(page->LoadingInFront());
            page->resize(640, 300);
            SaveShot(page, QString("web_nolink_") + className);
            // The slot is called by its name, so renaming ReloadPage still compiles and fails at
            // run time. It acts at once, which is why the caption is checked without waiting.
            QMetaObject::invokeMethod(page, "ReloadPage");
            EXPECT_EQ(page->LoadPanel()->Caption(), failure);
            EXPECT_TRUE(page->LoadingInFront());
        }
        AdminPID = admin;
    }
}

TEST_F(WebPagesTest, AWebApplicationThatIsDownShowsTheBrowsersErrorAndLoadsAtTheNextShow)
{
    // Holding the port keeps other programs from opening it, so that the connection is refused for
    // the whole test.
    const THeldPort closed(THeldPort::ForTest);  // refuses connections while the test runs
    ASSERT_GT(closed.Port(), 0);
    PointLinksAt(QString("http://127.0.0.1:%1/uc/index.php").arg(closed.Port()));
    std::unique_ptr<QWidget> widget(MakeWebPage("TFrmWebFileArk"));
    auto* page = static_cast<TFrmWebPage*>(widget.get());
    // The spy must exist before the page is shown, or a quick failure could be signalled before
    // anyone listens.
    QSignalSpy finished(page->Browser(), &QWebEngineView::loadFinished);
    page->show();
    ASSERT_TRUE(finished.wait(kWaitMs));
    // loadFinished carries false for a page that could not be loaded. The panel gives way all the
    // same, so the user sees the browser's explanation.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(page->LoadingInFront());  // the browser's error page shows
    QString text;
    // toPlainText answers later through its callback, and the error page may not have its text
    // yet. So each poll asks again until some text has arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            page->Browser()->page()->toPlainText([&](const QString& t) { text = t; });
            return !text.isEmpty();
        },
        kWaitMs));
    EXPECT_TRUE(text.contains("127.0.0.1")) << S(text);
    page->resize(800, 500);
    // Waits for a picture worth saving: some sampled pixel must be darker than mid-grey. Every
    // fourth pixel in both directions is looked at, which is 200 by 125 samples at 800 by 500. The
    // result is ignored, so a picture that stays light doesn't fail the test.
    if (qEnvironmentVariableIsSet("SHOTS")) {  // the browser paints its page a little later
        (void)QTest::qWaitFor(
            [&] {
                const QImage image = page->grab().toImage();
                for (int y = 0; y < image.height(); y += 4) {
                    for (int x = 0; x < image.width(); x += 4) {
                        if (qGray(image.pixel(x, y)) < 128)
                            return true;
                    }
                }
                return false;
            },
            5000);
    }
    SaveShot(page, "web_down_error_page");

    // The web application is up again: the next show loads the page.
    THttpLoopback server([](const THttpRequest&) { return Page("<html><body>up</body></html>"); });
    // The same page object is used again, so this also shows that the template is read anew at a
    // show and not kept from the first one.
    PointLinksAt(server.Url("/uc/index.php"));
    page->hide();
    page->show();
    // The request is waited for first. The browser is still in front with its error page, so the
    // next check alone could pass before anything was loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageRequests(server) == 1; }, kWaitMs));
    ASSERT_TRUE(WaitForBrowserInFront(*page));
}

TEST_F(WebPagesTest, TheWebApplicationsStandInShowsThePageItWasAskedFor)
{
    // The stand-in listens on a port the test holds. Another program may still take it by its
    // number first: the stand-in then says so and ends, and starts again on another port.
    const QString conf = Path("httpd.conf");
    std::unique_ptr<THeldPort> held;
    QProcess standin;
    QByteArray said;
    // Up to five ports are tried. The loop goes on only when the program reports that its address
    // is in use; any other outcome leaves it and is judged by the assertion after it.
    for (int tries = 0; tries < 5; ++tries) {
        // The new port is taken before the old one is released, since the assignment destroys the
        // previous holder last.
        held = std::make_unique<THeldPort>(THeldPort::ForProgram);
        ASSERT_GT(held->Port(), 0);
        WriteAnsi(conf, QString("Listen %1\n").arg(held->Port()));
        // The path of the program comes from the environment variable STANDIN. If that is unset,
        // the start fails and the next assertion ends the test.
        standin.start(qEnvironmentVariable("STANDIN"), {"QuillonApache", conf});
        ASSERT_TRUE(standin.waitForStarted());
        // Output of an earlier try must not count for this one: an old "in use" message would
        // cause another round.
        said.clear();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                said += standin.readAllStandardError();
                return said.contains("stands in") || standin.state() == QProcess::NotRunning;
            },
            kWaitMs));
        // Picks up what was written between the last poll and the end of the program, which may be
        // the very message looked for below.
        said += standin.readAllStandardError();
        if (!said.contains(QByteArray(": ") + std::strerror(EADDRINUSE)))
            break;
    }
    ASSERT_TRUE(said.contains("stands in")) << said.toStdString();
    const quint16 port = static_cast<quint16>(held->Port());
    // The announcement alone doesn't show that connections are accepted, so the port is tried, for
    // up to 200 ms each time, until one succeeds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(200);
        },
        kWaitMs));
    PointLinksAt(QString("http://127.0.0.1:%1/uc/index.php").arg(port));
    std::unique_ptr<QWidget> widget(MakeWebPage("TFrmWebOrg"));
    auto* page = static_cast<TFrmWebPage*>(widget.get());
    page->resize(800, 500);
    page->show();
    ASSERT_TRUE(WaitForBrowserInFront(*page));
    QString text;
    // Asked once, as the page has finished loading by now; the wait below gives the callback time
    // to arrive.
    page->Browser()->page()->toPlainText([&](const QString& t) { text = t; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(text.contains("/uc/index.php")) << S(text);
    QString action;
    // Without scheme and host the address has the form of a request target, path and query, which
    // is what CheckedLogin takes.
    const QByteArray target = page->Browser()->url().toEncoded(QUrl::RemoveScheme |
                                                               QUrl::RemoveAuthority);
    EXPECT_EQ(S(CheckedLogin(target, "tulip904", action)), "admin");
    EXPECT_EQ(S(action), "quillonadmin");
    SaveShot(page, "web_org_standin");
    // Ended and waited for here, so that the process is gone before the QProcess object is
    // destroyed.
    standin.terminate();
    standin.waitForFinished();
}

TEST_F(WebPagesTest, OrganisationPageOffersTheNextGuideStepOnlyInGuideMode)
{
    PointLinksAt("http://127.0.0.1:9/uc/index.php");
    {
        // The first page lives in a block of its own, so it is gone before guide mode is switched
        // on for the second.
        GuideMode = false;
        TFrmWebOrg page;
        page.show();
        EXPECT_FALSE(page.findChild<QWidget*>("pnlBottom")->isVisible());
    }
    GuideMode = true;
    QWidget main;
    IMRoot->MainWindowHandle = &main;
    // Stands before the main window and notes the guide steps sent to it. Window messages of
    // whatever kind are swallowed by returning true; other events pass through, so the window
    // still works as a widget.
    struct Recorder : QObject {
        QList<int> steps;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() != TWindowMessage::EventType())
                return false;
            const auto* m = static_cast<TWindowMessage*>(e);
            if (m->Message == WM_GUIDE_STEP)
                steps << m->WParam;
            return true;
        }
    } recorder;
    main.installEventFilter(&recorder);
    TFrmWebOrg page;
    page.show();
    auto* bar = page.findChild<QWidget*>("pnlBottom");
    ASSERT_TRUE(bar->isVisible());
    page.resize(800, 400);
    SaveShot(&page, "web_org_guide");
    auto* next = bar->findChild<QPushButton*>("btnSave");
    EXPECT_EQ(next->text(), "下一步");
    QTest::mouseClick(next, Qt::LeftButton);
    // The bar disappears within the click itself, while the message to the main window may need
    // the event loop and is waited for.
    EXPECT_FALSE(bar->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.steps.isEmpty(); }, 5000));
    // Exactly one message, with 3 as its step. The index stored in the database is a separate
    // value and must be 2; keep the two apart when changing the guide.
    EXPECT_EQ(recorder.steps, QList<int>{3});
    EXPECT_EQ(quillon::testing::scalar("orb5" + suffix_, "select GuideIndex from t_guidemodule "
                                                      "where GuideModuleName = 'OrgMgr'"),
              "2");
    // The root object outlives this test's window, so the pointer is cleared while the window
    // still exists.
    IMRoot->MainWindowHandle = nullptr;
}

TEST_F(WebPagesTest, DockedApplicationPageNavigatesEachTimeItIsShown)
{
    THttpLoopback server([](const THttpRequest&) { return Page("<html><body>ok</body></html>"); });
    PointLinksAt(server.Url("/uc/index.php"));
    QWidget main;
    auto* dock = new QWidget(&main);
    // The console's root object puts the page into the widget of this name; the check of the
    // parent below depends on it.
    dock->setObjectName("pnlDock");
    (new QVBoxLayout(&main))->addWidget(dock);
    IMRoot->MainWindowHandle = &main;
    main.resize(900, 600);
    // The main window has to be visible first: a child of a hidden window gets no show event, and
    // the page navigates on being shown.
    main.show();
    auto* page = qobject_cast<TFrmWebMgr*>(IMRoot->ShowWebMgrPage());
    ASSERT_TRUE(page);
    // Docked, the page belongs to the main window's widget tree and is destroyed with it. That is
    // why no smart pointer holds it here.
    EXPECT_EQ(page->parentWidget(), dock);
    EXPECT_EQ(page->windowTitle(), "应用下载中心");
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageRequests(server) == 1; }, kWaitMs));
    ASSERT_TRUE(WaitForBrowserInFront(*page));
    // Selected again while it shows: the root object starts its timer itself.
    EXPECT_EQ(IMRoot->ShowWebMgrPage(), page);
    // The page was visible already, so the second call causes no show event. The second request
    // proves that selecting it again navigates nevertheless.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageRequests(server) == 2; }, kWaitMs));
    SaveShot(&main, "web_app_docked");
    for (const char* button : {"btnSMSOper", "btnV2"})
        EXPECT_TRUE(page->findChild<QPushButton*>(button)) << button;
    IMRoot->MainWindowHandle = nullptr;
}

TEST_F(WebPagesTest, ABrowserEngineThatStopsIsSaidOnTheLoadingPanel)
{
    // No template is written in this test, so the page has no link of its own that could load over
    // the address below.
    std::unique_ptr<QWidget> widget(MakeWebPage("TFrmWebUserLabel"));
    auto* page = static_cast<TFrmWebPage*>(widget.get());
    page->show();
    // An address built into Chromium that makes the process drawing the page crash. The page must
    // notice this and replace the browser with its message.
    page->Browser()->load(QUrl("chrome://crash"));
    const QString down = QString::fromUtf8(WebEngineDownText);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->LoadPanel()->Caption() == down; }, kWaitMs));
    EXPECT_TRUE(page->LoadingInFront());
}
