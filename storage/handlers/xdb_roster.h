// Roster store of ledgra: whole rosters with their version counter, single
// contacts, and service contacts.
//
// The handlers reached through the dispatch table are declared in ledgra.h;
// this header adds the roster routines other handlers and modules call and
// the exported service lookups that no namespace reaches.
#pragma once

#include "ledgra.h"

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CBaseConnect;
class RecordSet;

extern "C" {

// Replaces the owner's roster with the elements of the request's `query`.
// The third argument is not read.
LEDGRA_API result set_roster(xmlnode x, const char *owner, const char *unused);
// Appends the owner's roster as <query xmlns="jabber:iq:roster" ver=...>.
LEDGRA_API result get_roster(xmlnode x, const char *owner);

// Every user holding a role of the role group 114, as service contacts inside
// <query xmlns="jabber:iq:service">.
LEDGRA_API result get_service_items(xmlnode x, const char *owner);
// The owner's own service-contact element when the owner holds an active
// service account.
LEDGRA_API result get_service_auth(xmlnode x, const char *owner);

}  // extern "C"

// Raises the roster_version of a bare JID by one; false when no orb5
// connection was free or the statement failed.
LEDGRA_API bool updata_roster_version(const char *bare);

// Fills `versions` with lower-cased JID -> vcard_version text for every listed
// JID that has a vCard row (one statement for the whole list).
LEDGRA_API void get_teams_vcard_version(std::list<std::string> jids,
                                        std::map<std::string, std::string> &versions);

namespace xdb_roster {

// The version routines on a connection the caller holds.  The owner's
// roster_version ("0" without exactly one row), nullopt when the statement
// failed; the raise (its lock wait bounded, see bounded_raise), false when
// it failed; the listed JIDs' vcard_versions, false when the statement
// failed.  On quillondb: the keys of the raises the owner's stored changes
// still owe, as a key list ("" for none), nullopt when the read failed.
std::optional<std::string> roster_version_on(CBaseConnect *conn, const std::string &bare);
bool raise_roster_version_on(CBaseConnect *conn, const std::string &bare);
bool teams_vcard_versions_on(CBaseConnect *conn, const std::list<std::string> &jids,
                             std::map<std::string, std::string> &versions);
std::optional<std::string> owed_raises_on(CBaseConnect *quillon, const std::string &bare);

// What a roster change did in its transaction.
enum class Change { failed, none, made };

// The frame of every roster change: `change` runs in one transaction on a
// quillondb connection (failed or none: rolled back); a change that is made
// writes, in the same transaction, a row saying the owner's roster_version
// owes a raise.  Once it is committed and its connection given back, the
// version is raised once on an orb5 connection taken only then, and the
// owed rows it covers are deleted.  A raise that does not land (no
// connection, the row held past the raise's lock wait, a stop, a kill) stays
// owed across a restart, and the owner's next roster read or change makes it
// first.  So no answer waits on a retry, no request holds an orb5 connection
// while it waits on quillondb, and no reader is given a version that names a
// roster older than the one it gets.  r_ERR when the change failed or was not
// committed (nothing stored); r_DONE once it is stored.
result change_roster(const std::string &bare, const std::function<Change(CBaseConnect *conn)> &change);

// Start of every roster row read; the row's columns come in this order:
// item_jid, item_name, subscription, ask, itemnode.
inline const std::string kRosterColumns = "select item_jid,item_name,subscription,ask,itemnode from  ";

// Group names by item_jid (matched byte for byte), each list in row order,
// from a set of (item_group, item_jid) rows.
using GroupRows = std::map<std::string, std::vector<std::string>>;
GroupRows group_rows(RecordSet &rs, int n);

// Answer elements of a roster row, each a new node the caller frees.
// parsed_item: the row's itemnode, null when it is empty or does not parse.
// rebuilt_item: an item built from the columns, with its group children.
// stored_item: the first when there is one, else the second.
xmlnode parsed_item(RecordSet &rs, int row);
xmlnode rebuilt_item(RecordSet &rs, int row, const GroupRows &groups);
xmlnode stored_item(RecordSet &rs, int row, const GroupRows &groups);

}  // namespace xdb_roster
