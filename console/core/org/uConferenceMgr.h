// Administration of the IM server's persistent group rooms (conference rooms) in
// quillondb: the rooms of the enterprise's conference domain with their owners,
// whether a room exists and who its members are, deletion of a room with its member
// rows and the hand-over of a room to another member, each change in one
// transaction. The picker's member list is read from orb5. No operation raises: a
// connection failure ends it silently and a failed statement rolls its change back.
#pragma once

#include "uShareTypes.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One room of the list: name, owner's display name, creation and last-use time,
// RoomID (the room's JID) and the owner's JID.
struct TRoomRow {
    QString RoomName;
    QString OwnerName;
    QString CreateTime;
    QString LastTime;
    QString RoomID;
    QString Owner;
};

// Rows of a list; empty (closed) when the query gave none.
using TRoomSet = std::optional<QList<TRoomRow>>;
using TUserSet = std::optional<QList<TTranUserRcd>>;

class TConferMgr {
public:
    // Shows the user picker modally with the members it may offer (JIDs, one per
    // line) and fills the chosen user; false when it was cancelled. Set by the
    // pages to the picker form; tests put a fake here.
    using TUserPicker = std::function<bool(const QString& members, TTranUserRcd& chosen)>;
    TUserPicker ShowUserPicker;

    // The rooms of the domain (except those kept by the server, persistant 2) whose
    // name holds the filter or whose owner's user part does; unchanged when the
    // database cannot be reached.
    void LoadRooms(const QString& domain, const QString& filter, TRoomSet& rooms);
    // True when exactly one room has the id; members := its member JIDs, CR LF
    // separated.
    bool RoomExists(const QString& roomId, QString& members);
    QString GetRoomRoles(const QString& roomId);
    // The room row and its member rows go together, or neither does.
    void DeleteRoom(const QString& roomId);
    // The room goes to newOwner: his member row goes, the old owner becomes an
    // ordinary member; all or nothing. Nothing happens for a room that is not there
    // exactly once.
    void ChangeRoomOwner(const QString& roomId, const QString& newOwner);
    // Clears chosen, shows the picker and copies its choice; false when cancelled.
    bool SelectUser(const QString& members, TTranUserRcd& chosen);
    // PID, UserName and JID of the enterprise's live users whose lower-cased JID is
    // in the list (quoted JIDs, comma separated); every live user for an empty list.
    void LoadUsersByJID(const QString& accountId, const QString& jidList, TUserSet& users);
};
