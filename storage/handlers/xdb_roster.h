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

// The version routines on an orb5 connection the caller holds.  The owner's
// roster_version ("0" without exactly one row), nullopt when the statement
// failed; the raise, false when it failed; the listed JIDs' vcard_versions,
// false when the statement failed.
std::optional<std::string> roster_version_on(CBaseConnect *conn, const std::string &bare);
bool raise_roster_version_on(CBaseConnect *conn, const std::string &bare);
bool teams_vcard_versions_on(CBaseConnect *conn, const std::list<std::string> &jids,
                             std::map<std::string, std::string> &versions);
// Raises the owner's roster_version on the caller's orb5 connection when a
// stored change of the owner's roster still waits for its raise; false when
// that raise failed (true when none waits).
bool raise_unraised_on(CBaseConnect *conn, const std::string &bare);

// What a roster change did in its transaction.
enum class Change { failed, none, made };

// The frame of every roster change: `change` runs in one transaction on a
// quillondb connection (failed or none: rolled back); once a change is made
// and committed, and its connection given back, the owner's roster_version is
// raised on an orb5 connection taken only then, and raised again after a
// pause, each try on a connection of its own, until it lands.  So no request
// holds an orb5 connection while it waits on quillondb, no reader is given a
// version that names a roster older than the one it gets, and a stored change
// always ends under another version.  r_ERR when the change failed or was not
// committed (nothing stored); r_DONE once it is stored.  Off the core's
// threads and for a caller holding an orb5 connection, where nothing may
// wait, when the module stops, and after minutes of refused raises, a raise
// that did not land is left to the owner's next roster request
// (raise_unraised_on).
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
