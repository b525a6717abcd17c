/*
 * Lists, checks, deletes and hands over conference rooms through the IM factory, and reads the
 * users for the picker through the organisation factory. Both factories' results come back through
 * the root object's one Reader, so each is read before the next query starts. The two list loaders
 * share a helper that turns a missing column into no rows, which leaves their set closed. Deletion
 * and hand-over run in a transaction and return nothing, so a caller that needs the outcome has to
 * read the room again.
 */
#include "uConferenceMgr.h"

#include "uDBFactory.h"
#include "uDatabases.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uSqlText.h"

#include <QDebug>

namespace {

TMySqlDBFac& IMFac()
{
    return *RootDatabases()->IMFactory();
}

const TMySqlText& IMText()
{
    return *RootDatabases()->IMFactory()->SqlText;
}

// Every row of the open result by the named columns; none on a missing column.
QList<QStringList> ReadRowsOrNone(const QStringList& columns)
{
    try {
        return RootDatabases()->Reader()->ReadRows(columns);
    } catch (const std::exception& e) {
        qDebug().noquote() << "TConferMgr:" << e.what();
        return {};
    }
}

}  // namespace

void TConferMgr::LoadRooms(const QString& domain, const QString& filter, TRoomSet& rooms)
{
    if (!IMFac().Connect())
        return;
    IMFac().Execute->Query(IMText().SelectConferenceRooms(domain, filter));
    // Closed only once the query has run: an unreachable database leaves the old list, while a
    // query without rows leaves a closed set rather than an open empty one.
    rooms.reset();
    const QList<QStringList> rows =
        ReadRowsOrNone({"roomname", "UserName", "aTime", "lTime", "RoomID", "owner"});
    if (rows.isEmpty())
        return;
    rooms.emplace();
    // The order of the column names above is also the field order of TRoomRow; the query, the
    // names and the struct have to change together.
    for (const QStringList& r : rows)
        rooms->append({r[0], r[1], r[2], r[3], r[4], r[5]});
}

bool TConferMgr::RoomExists(const QString& roomId, QString& members)
{
    members.clear();
    if (!IMFac().Connect())
        return false;
    QString found;
    IMFac().Execute->Query(IMText().SelectConferenceRoom(roomId));
    RootDatabases()->Reader()->GetField(0, found);
    if (found.isEmpty())
        return false;
    // Asked only after the room's own field has been read, because GetRoomRoles runs another query
    // through the same Reader.
    members = GetRoomRoles(roomId);
    return true;
}

QString TConferMgr::GetRoomRoles(const QString& roomId)
{
    QString members;
    if (!IMFac().Connect())
        return members;
    IMFac().Execute->Query(IMText().SelectConferenceRoles(roomId));
    RootDatabases()->Reader()->ReadUserIdList(members);
    return members;
}

void TConferMgr::DeleteRoom(const QString& roomId)
{
    TTransaction removal(IMFac());
    if (removal.Failed())
        return;
    removal.ExecSQL(IMText().DeleteConferenceRoom(roomId));
    removal.ExecSQL(IMText().DeleteConferenceRoles(roomId));
    removal.Commit();
}

void TConferMgr::ChangeRoomOwner(const QString& roomId, const QString& newOwner)
{
    if (!IMFac().Connect())
        return;
    // Has to be read before the update overwrites it, as the old owner is then entered as a
    // member. A room of A with members B and C, handed to B, ends with owner B and members A and
    // C.
    QString oldOwner;
    IMFac().Execute->Query(IMText().SelectConferenceOwner(roomId));
    RootDatabases()->Reader()->GetField(0, oldOwner);
    if (oldOwner.isEmpty())
        return;
    TTransaction change(IMFac());
    if (change.Failed())
        return;
    change.ExecSQL(IMText().UpdateConferenceOwner(roomId, newOwner));
    change.ExecSQL(IMText().DeleteConferenceRole(roomId, newOwner));
    change.ExecSQL(IMText().InsertConferenceRole(roomId, oldOwner));
    change.Commit();
}

bool TConferMgr::SelectUser(const QString& members, TTranUserRcd& chosen)
{
    chosen = TTranUserRcd{};
    // Calling an empty std::function would throw, so a picker that was not set counts as
    // cancelled.
    if (!ShowUserPicker)
        return false;
    // The picker fills a separate record, so a cancelled dialog cannot leave a partial choice in
    // chosen.
    TTranUserRcd picked;
    if (!ShowUserPicker(members, picked))
        return false;
    chosen = picked;
    return true;
}

void TConferMgr::LoadUsersByJID(const QString& accountId, const QString& jidList, TUserSet& users)
{
    TMySqlDBFac& org = *RootDatabases()->OrgFactory();
    if (!org.Connect())
        return;
    org.Execute->Query(org.SqlText->SelectUsersByJIDs(accountId, jidList));
    users.reset();
    // The names match the order in which the TTranUserRcd fields are filled below.
    const QList<QStringList> rows = ReadRowsOrNone({"PID", "UserName", "JID"});
    if (rows.isEmpty())
        return;
    users.emplace();
    for (const QStringList& r : rows)
        users->append({r[0], r[1], r[2]});
}
