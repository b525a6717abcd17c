// The console's end of a message link to the suite's IM client on the same desktop.
//
// A hidden window takes copy-data messages from registered client windows and
// records the client's answers (handshake, login state and identifier, version,
// meeting-room events). The link is built at start but stays idle: a client window
// is registered only through a peer handle the console never obtains (0), so every
// message is ignored, and the console sends nothing. No transport carries the
// messages yet; this is the dispatcher they would reach.
#pragma once

#include "QL_IM_IPC_BaseList.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// One copy-data message: the sender's window, the record's code and its data (a
// zero-terminated text in the console's code page), and the answer to the sender.
struct TCopyDataMessage {
    std::uintptr_t Sender = 0;
    std::uint32_t Code = 0;
    QByteArray Data;
    std::intptr_t Result = -1;
};

class TQL_IPCToQuillon;
using TMeetRoomEvent = std::function<void(TQL_IPCToQuillon* peer, const QString& roomId)>;

// One registered client window and what it answered.
class TQL_IPCToQuillon {
public:
    unsigned char Reset = 0;
    QString LoginID;
    QString Version;
    std::intptr_t PeerHandle = 0;
    std::uintptr_t OwnHandle = 0;
    bool Logined = false;
    bool HandshakeAnswered = false;
    bool LoginedAnswered = false;
    bool LoginIDAnswered = false;
    bool TalkToAnswered = false;
    bool VersionAnswered = false;
    bool MeetRoomDeleted = false;
    bool MeetRoomChanged = false;
    TMeetRoomEvent OnChangeMeetRoom;
    TMeetRoomEvent OnDeleteMeetRoom;
};

// The registered peers, keyed by their window handle in decimal.
class TQL_IM_IPCList {
public:
    TQL_BaseList<TQL_IPCToQuillon> List;
};

class TQL_IPCCaller;

// The hidden window.
class TUI_FrameCopyData : public QObject {
    Q_OBJECT
public:
    explicit TUI_FrameCopyData(TQL_IPCCaller* owner) : Owner(owner) {}
    std::uintptr_t Handle() const { return reinterpret_cast<std::uintptr_t>(this); }
    // WM_CLOSE ends the message loop; WM_COPYDATA goes to the owner, errors
    // swallowed; anything else is left alone.
    void WindowProc(int message, TCopyDataMessage* copyData = nullptr);

    TQL_IPCCaller* Owner;
};

class TQL_IPCCaller {
public:
    TQL_IPCCaller();
    ~TQL_IPCCaller();
    TQL_IPCCaller(const TQL_IPCCaller&) = delete;
    TQL_IPCCaller& operator=(const TQL_IPCCaller&) = delete;

    // Makes the hidden window when it does not exist and keeps its handle.
    void BindWindow();
    // A peer for that window unless one exists.
    void RegisterPeer(std::intptr_t peerHandle);
    void ClearPeers();
    // Hands the message to the peer of its sender; nothing without one.
    void HandleCopyData(TCopyDataMessage& message);

    TUI_FrameCopyData* Window() const { return FrameWindow.get(); }
    std::uintptr_t WindowHandle() const { return Handle; }
    TQL_IM_IPCList& Peers() { return PeerList; }

private:
    std::unique_ptr<TUI_FrameCopyData> FrameWindow;
    TQL_IM_IPCList PeerList;
    std::uintptr_t Handle = 0;
};

// Records the answer in the peer; the message's result becomes 0.
void HandleAnswer(TQL_IPCToQuillon& peer, TCopyDataMessage& message);

// The one caller of the console; null until made.
extern TQL_IPCCaller* IPCCaller;
// Makes the caller and binds its window when there is none.
TQL_IPCCaller* EnsureIPCCaller();
void FreeIPCCaller();

// A manager's link to the client window: a new handle clears the peers and
// registers it; the same handle as last time (at first 0) does nothing.
class TIPCPeerLink {
public:
    void SetIPCPeer(std::intptr_t peerHandle);

private:
    std::intptr_t Last = 0;
};

// Where the link's log texts go: nowhere, unless a diagnostic observer is set.
inline std::function<void(const QString&)> IPCLogObserver;
