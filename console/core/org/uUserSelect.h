// The user picker's logic: the room members it may offer, loaded as users of the
// enterprise, a search over their names and pinyin initials, and the chosen user.
// The picker form ("人员选择") shows it; the user is found again by JID, never by
// name, so two members of one name cannot be mixed up.
#pragma once

#include "uConferenceMgr.h"
#include "untSearch.h"

#include <memory>
#include <vector>

class TUserSelect {
public:
    // The JIDs the picker may offer, one per line; empty: every user of the enterprise.
    QString Members;
    // The users (PID, UserName, JID); empty (closed) until loaded.
    TUserSet Users;
    // The list's current user, -1 when none.
    int Current = -1;
    TDataCollection Search;

    TUserSelect();
    // The members as the statement wants them: each line trimmed, lower-cased and
    // quoted, joined by commas; blank lines left out.
    static QString JidListOf(const QString& members);
    // Loads the users of the current enterprise among the members; the first is current.
    void LoadUsers();
    // One search row per user (text: the name, key: the JID); the current user stays.
    void RebuildRows();
    // Makes the user of that JID current; false when there is none.
    bool LocateJID(const QString& jid);
    // OK: chosen := the current user; false while no user is loaded.
    bool Accept(TTranUserRcd& chosen) const;

private:
    std::vector<std::unique_ptr<TTranUserInfo>> UserData;
};
