// The idle link to the IM client: answers of registered peers are recorded, any
// other window is ignored, and closing the hidden window ends the message loop.
#include "QL_IM_IPC_Caller.h"
#include "QL_IM_IPC_Const.h"
#include "console_test.h"
#include "uIMRoot.h"

#include <QTimer>

namespace {

// Feeds WM_COPYDATA messages straight into the hidden window's procedure and checks what the link
// makes of them, with no second process involved. The fixture binds the window and gathers log
// lines through IPCLogObserver. Its tests send answers from a registered and from an unregistered
// handle, then swap peers through the global IPCCaller. The remaining tests cover the keyed list
// that owns its entries and the message loop that ends once the window is closed.
TCopyDataMessage Message(std::uintptr_t sender, std::uint32_t code, const QString& text)
{
    TCopyDataMessage m;
    m.Sender = sender;
    m.Code = code;
    // The text ends at the NUL; a reader that went by the data's length instead would carry "after
    // the end" into the expected log lines.
    m.Data = ToAnsi(text) + QByteArray(1, '\0') + "after the end";
    return m;
}

class IMClientLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Chinese login ID has to survive the trip through ANSI bytes, so the code page is set
        // before any message is built.
        SetProcessAnsiCodePage(CP_GBK);
        IPCLogObserver = [this](const QString& t) { log_ << t; };
        caller_.BindWindow();
    }
    // The observer captures this fixture, so it must be cleared before log_ is destroyed.
    void TearDown() override { IPCLogObserver = nullptr; }
    // Sends the message to the hidden window as a client would.
    TCopyDataMessage Send(std::uintptr_t sender, std::uint32_t code, const QString& text)
    {
        TCopyDataMessage m = Message(sender, code, text);
        // The procedure is called directly, so Result is already filled in when the copy is
        // returned.
        caller_.Window()->WindowProc(WM_COPYDATA, &m);
        return m;
    }

    TQL_IPCCaller caller_;
    QStringList log_;
};

}  // namespace

TEST_F(IMClientLinkTest, AnswersOfARegisteredPeerAreRecorded)
{
    caller_.RegisterPeer(4242);
    // Peers are keyed by the handle in decimal, here "4242", so registering it twice leaves one
    // entry.
    caller_.RegisterPeer(4242);
    ASSERT_EQ(caller_.Peers().List.Count(), 1);
    TQL_IPCToQuillon& peer = *caller_.Peers().List.Find("4242");
    EXPECT_EQ(peer.OwnHandle, caller_.WindowHandle());
    QStringList rooms;
    peer.OnDeleteMeetRoom = [&](TQL_IPCToQuillon*, const QString& id) { rooms << "deleted " + id; };
    peer.OnChangeMeetRoom = [&](TQL_IPCToQuillon*, const QString& id) {
        rooms << "changed " + id;
        throw std::runtime_error("a handler's error stays inside");
    };

    // The expected logs show how each text is treated: "true" is normalised to True, the talk-to
    // text is dropped, and an unknown code is still logged.
    const struct {
        std::uint32_t code;
        const char* text;
        const char* log;
    } answers[] = {
        {IPC_AnswerHandshake, "", "收到握手回复"},
        {IPC_AnswerLogined, "true", "收到：IPC_AnswerLogined:[True]"},
        {IPC_AnswerLoginID, "张三@quillon.local", "收到：IPC_AnswerLoginID:[张三@quillon.local]"},
        {IPC_AnswerTalkTo, "ignored", "收到：IPC_AnswerTalkTo:[]"},
        {IPC_AnswerGetVer, "3.1.0.7", "收到：IPC_AnswerGetVer:[3.1.0.7]"},
        {IPC_AnswerDeleteMeetRoom, "room7", "收到：IPC_AnswerDeleteMeetRoom:[RoomID:= room7]"},
        {IPC_AnswerChangeMeetRoom, "room8", "收到：IPC_AnswerChangeMeetRoom:[RoomID:= room8]"},
        {IPC_AnswerCommitOrgChange, "", "收到：IPC_AnswerCommitOrgChange"},
        {0xC2999, "", "收到：未知消息类型"},
    };
    for (const auto& a : answers) {
        // Result must be 0 for the room change too, although its handler throws.
        EXPECT_EQ(Send(4242, a.code, a.text).Result, 0) << a.log;
        EXPECT_EQ(log_.last(), a.log);
    }
    EXPECT_TRUE(peer.HandshakeAnswered && peer.LoginedAnswered && peer.LoginIDAnswered &&
                peer.TalkToAnswered && peer.VersionAnswered && peer.MeetRoomDeleted &&
                peer.MeetRoomChanged);
    EXPECT_TRUE(peer.Logined);
    EXPECT_EQ(peer.LoginID, "张三@quillon.local");
    EXPECT_EQ(peer.Version, "3.1.0.7");
    EXPECT_EQ(rooms, QStringList({"deleted room7", "changed room8"}));

    // The login answer read as a Boolean.
    for (const char* no : {"false", "0", "yes", ""}) {
        Send(4242, IPC_AnswerLogined, no);
        EXPECT_FALSE(peer.Logined) << no;
    }
    Send(4242, IPC_AnswerLogined, "1");
    EXPECT_TRUE(peer.Logined);
}

TEST_F(IMClientLinkTest, MessagesFromUnregisteredWindowsAreIgnored)
{
    TCopyDataMessage m = Send(77, IPC_AnswerLogined, "True");
    EXPECT_EQ(m.Result, 0) << "still answered";
    EXPECT_TRUE(log_.isEmpty());

    // The console's managers hand over handle 0: nothing is registered.
    TIPCPeerLink link;
    link.SetIPCPeer(0);
    // The fixture's own caller_ does not set the global IPCCaller, so null here means handle 0
    // created nothing.
    EXPECT_EQ(IPCCaller, nullptr);
    // A real handle replaces the peers; the same handle again changes nothing.
    link.SetIPCPeer(77);
    ASSERT_NE(IPCCaller, nullptr);
    // Version serves as a marker: it would be lost if the same handle rebuilt the peer.
    IPCCaller->Peers().List.Find("77")->Version = "kept";
    link.SetIPCPeer(77);
    EXPECT_EQ(IPCCaller->Peers().List.Find("77")->Version, "kept");
    link.SetIPCPeer(78);
    EXPECT_EQ(IPCCaller->Peers().List.Count(), 1);
    EXPECT_TRUE(IPCCaller->Peers().List.Exists("78"));
    FreeIPCCaller();
}

TEST(IMClientLinkList, KeyedEntriesOwnTheirObjects)
{
    TQL_BaseList<QString> list;
    EXPECT_EQ(list.Add("", std::make_unique<QString>("x")), -1);
    EXPECT_EQ(list.Add("a", nullptr), -1);
    EXPECT_EQ(list.Add("a", std::make_unique<QString>("1")), 0);
    EXPECT_EQ(list.Add("b", std::make_unique<QString>("2")), 1);
    // A repeated key returns the existing index and keeps the first object, so "a" still holds
    // "1".
    EXPECT_EQ(list.Add("a", std::make_unique<QString>("3")), 0);
    EXPECT_EQ(*list.Find("a"), "1");
    EXPECT_EQ(list.Item(2), nullptr);
    list.Delete(5);
    list.Remove("missing");
    EXPECT_EQ(list.Count(), 2);
    list.Remove("a");
    // Removing "a" moves "b" from index 1 to 0.
    EXPECT_EQ(list.IndexOf("b"), 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(IMClientLinkRoot, RootObjectKeepsAnIdleLinkWhoseCloseEndsTheMessageLoop)
{
    TestApp();
    QTemporaryDir dir;
    ConsoleFolder = dir.path() + "/";
    CreateIMRoot();
    ASSERT_NE(IPCCaller, nullptr);
    EXPECT_EQ(IPCCaller->Peers().List.Count(), 0);
    TUI_FrameCopyData* window = IPCCaller->Window();
    // The zero timer fires only once exec() runs, so the close arrives inside the loop it has to
    // end.
    QTimer::singleShot(0, [window] { window->WindowProc(WM_CLOSE); });
    // If closing fails to end the loop, this exits with 1 after five seconds and the check for 0
    // fails instead of hanging.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    delete IMRoot;
    IMRoot = nullptr;
    EXPECT_EQ(IPCCaller, nullptr);
    ConsoleFolder.clear();
}
