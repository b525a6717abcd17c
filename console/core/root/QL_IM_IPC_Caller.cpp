/*
 * Routes copy-data messages to the peer registered for their sender and records the answers there.
 * WindowProc hands a message to HandleCopyData, which looks up the sender's handle as decimal text
 * and passes the message to HandleAnswer; that updates the peer and, for a deleted or changed
 * room, raises its event. EnsureIPCCaller makes the one global caller on demand, and all
 * TIPCPeerLink objects work on its single peer list.
 */
#include "QL_IM_IPC_Caller.h"

#include "QL_IM_IPC_Const.h"
#include "uAnsi.h"

#include <QCoreApplication>

TQL_IPCCaller* IPCCaller = nullptr;

namespace {

void Log(const QString& text)
{
    if (IPCLogObserver)
        IPCLogObserver(text);
}

// The text up to its terminating zero.
QString DataText(const QByteArray& data)
{
    const int end = data.indexOf('\0');
    return FromAnsi(end < 0 ? data : data.left(end));
}

// "True"/"False" in any letter case, or a number (0 is false); else false.
bool TextToBool(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare("true", Qt::CaseInsensitive) == 0)
        return true;
    bool isNumber = false;
    // "2" and "-1" are true, "0.0" is false, and a text such as "yes" is no number and so false.
    const double number = t.toDouble(&isNumber);
    return isNumber && number != 0;
}

void RaiseRoomEvent(const TMeetRoomEvent& event, TQL_IPCToQuillon& peer, const QString& roomId)
{
    if (!event)
        return;
    // An exception from the handler ends here; the peer's flag and the log entry were made before
    // the call and stand.
    try {
        event(&peer, roomId);
    } catch (...) {
    }
}

}  // namespace

void TUI_FrameCopyData::WindowProc(int message, TCopyDataMessage* copyData)
{
    if (message == WM_CLOSE) {
        // Queued, so WindowProc returns first and the quit happens when the event loop next runs.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
        return;
    }
    if (message != WM_COPYDATA || !copyData)
        return;
    copyData->Result = 0;  // answered, whoever sent it
    if (!Owner)
        return;
    try {
        Owner->HandleCopyData(*copyData);
    } catch (...) {
    }
}

TQL_IPCCaller::TQL_IPCCaller() = default;
TQL_IPCCaller::~TQL_IPCCaller() = default;

void TQL_IPCCaller::BindWindow()
{
    if (!FrameWindow)
        FrameWindow = std::make_unique<TUI_FrameCopyData>(this);
    FrameWindow->Owner = this;
    Handle = FrameWindow->Handle();
}

void TQL_IPCCaller::RegisterPeer(std::intptr_t peerHandle)
{
    const QString key = QString::number(peerHandle);
    if (PeerList.List.Exists(key))
        return;
    auto peer = std::make_unique<TQL_IPCToQuillon>();
    peer->PeerHandle = peerHandle;
    // The own handle is copied at this moment, so BindWindow has to come before the first peer;
    // EnsureIPCCaller keeps that order.
    peer->OwnHandle = Handle;
    PeerList.List.Add(key, std::move(peer));
}

void TQL_IPCCaller::ClearPeers()
{
    PeerList.List.Clear();
}

void TQL_IPCCaller::HandleCopyData(TCopyDataMessage& message)
{
    if (TQL_IPCToQuillon* peer = PeerList.List.Find(QString::number(message.Sender)))
        HandleAnswer(*peer, message);
}

// The answered flags are only ever set here, while Logined follows the latest answer and can go
// back to false. An unknown code changes nothing in the peer but still gets the result 0.
void HandleAnswer(TQL_IPCToQuillon& peer, TCopyDataMessage& message)
{
    const QString text = DataText(message.Data);
    message.Result = 0;
    switch (message.Code) {
    case IPC_AnswerHandshake:
        peer.HandshakeAnswered = true;
        Log("收到握手回复");
        break;
    case IPC_AnswerLogined:
        peer.LoginedAnswered = true;
        peer.Logined = TextToBool(text);
        Log(QString("收到：IPC_AnswerLogined:[%1]").arg(peer.Logined ? "True" : "False"));
        break;
    case IPC_AnswerLoginID:
        peer.LoginIDAnswered = true;
        peer.LoginID = text;
        Log(QString("收到：IPC_AnswerLoginID:[%1]").arg(text));
        break;
    case IPC_AnswerTalkTo:
        peer.TalkToAnswered = true;
        Log("收到：IPC_AnswerTalkTo:[]");
        break;
    case IPC_AnswerGetVer:
        peer.VersionAnswered = true;
        peer.Version = text;
        Log(QString("收到：IPC_AnswerGetVer:[%1]").arg(text));
        break;
    case IPC_AnswerDeleteMeetRoom:
        peer.MeetRoomDeleted = true;
        Log(QString("收到：IPC_AnswerDeleteMeetRoom:[RoomID:= %1]").arg(text));
        RaiseRoomEvent(peer.OnDeleteMeetRoom, peer, text);
        break;
    case IPC_AnswerChangeMeetRoom:
        peer.MeetRoomChanged = true;
        Log(QString("收到：IPC_AnswerChangeMeetRoom:[RoomID:= %1]").arg(text));
        RaiseRoomEvent(peer.OnChangeMeetRoom, peer, text);
        break;
    case IPC_AnswerCommitOrgChange:
        Log("收到：IPC_AnswerCommitOrgChange");
        break;
    default:
        Log("收到：未知消息类型");
        break;
    }
}

TQL_IPCCaller* EnsureIPCCaller()
{
    if (!IPCCaller) {
        IPCCaller = new TQL_IPCCaller;
        IPCCaller->BindWindow();
    }
    return IPCCaller;
}

void FreeIPCCaller()
{
    delete IPCCaller;
    IPCCaller = nullptr;
}

void TIPCPeerLink::SetIPCPeer(std::intptr_t peerHandle)
{
    // Last starts at 0, so a first call with 0 does not even make the caller. After 500, a second
    // 500 does nothing, while 0 then clears the list and registers a peer for 0.
    if (peerHandle == Last)
        return;
    Last = peerHandle;
    TQL_IPCCaller* caller = EnsureIPCCaller();
    // This destroys the peer objects of the shared list, so a pointer taken from it earlier must
    // not be used afterwards.
    caller->ClearPeers();
    caller->RegisterPeer(peerHandle);
}
