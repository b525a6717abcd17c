/*
 * Loads the offered members as users, mirrors them into search rows and keeps one of them as the
 * current choice. Current is an index into Users; a search hit moves it through the row's JID, and
 * Accept copies out the record it points at.
 */
#include "uUserSelect.h"

#include "uCommon.h"
#include "uSqlText.h"

TUserSelect::TUserSelect()
{
    Search.Hint = QString::fromUtf8("查找用户(输入姓名或字母)");
    // Both callbacks hold this, so the picker must stay at its address while Search can call them.
    Search.OnSelect = [this](TDataCollectionItem& row) { LocateJID(row.Key); };
    Search.OnEnterCallback = [this] { RebuildRows(); };
}

QString TUserSelect::JidListOf(const QString& members)
{
    QStringList quoted;
    for (const QString& line : members.trimmed().split('\n')) {
        const QString jid = line.trimmed().toLower();
        if (!jid.isEmpty())
            quoted << QuotedStr(jid);
    }
    return quoted.join(',');
}

void TUserSelect::LoadUsers()
{
    // Fills Users but not the search rows; RebuildRows has to follow, or the rows still show the
    // former users.
    TConferMgr().LoadUsersByJID(CurAccountID, JidListOf(Members), Users);
    Current = Users && !Users->isEmpty() ? 0 : -1;
}

void TUserSelect::RebuildRows()
{
    const QString currentJid = Users && Current >= 0 ? (*Users)[Current].JID : QString();
    // The rows go first, as their Data points to records that UserData owns.
    Search.Clear();
    UserData.clear();
    if (!Users)
        return;
    UserData.reserve(std::size_t(Users->size()));
    for (const TTranUserRcd& user : *Users) {
        auto data = std::make_unique<TTranUserInfo>();
        data->PID = user.PID;
        data->UserName = user.UserName;
        data->JID = user.JID;
        TDataCollectionItem& row = Search.Add();
        row.Key = user.JID;
        row.SetText(user.UserName);
        row.Data = data.get();
        UserData.push_back(std::move(data));
    }
    LocateJID(currentJid);
}

bool TUserSelect::LocateJID(const QString& jid)
{
    if (!Users || jid.isEmpty())
        return false;
    for (int i = 0; i < Users->size(); ++i) {
        if ((*Users)[i].JID == jid) {
            Current = i;
            return true;
        }
    }
    // No match leaves Current where it was.
    return false;
}

bool TUserSelect::Accept(TTranUserRcd& chosen) const
{
    if (!Users || Current < 0 || Current >= Users->size())
        return false;
    chosen = (*Users)[Current];
    return true;
}
