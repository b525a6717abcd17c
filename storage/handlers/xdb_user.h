// Account and profile store of ledgra: passwords and access queries,
// permissions, directory search and JID lookups, vCards, photo hashes and
// personal signatures with their history window.
//
// The handlers reached through the dispatch table are declared in ledgra.h;
// this header adds the routines the handlers share and the signature window.
#pragma once

#include "ledgra.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class CBaseConnect;
class RecordSet;

// One open signature window: a user's last signature change.
struct psign_data {
    std::string strjid;  // lower-cased JID, as the map key
    int32_t lTime = 0;   // Unix seconds of the last change
};

// Signature windows by lower-cased JID.  Every reader and writer (the vCard
// set, the history delete and the periodic sweep) holds g_PSignMutex while it
// touches the map, and does no database work while holding it.
extern std::map<std::string, psign_data> g_arrPSign;
extern std::mutex g_PSignMutex;

extern "C" {

// Builds <name>text</name> and appends a copy of it to `parent`.
LEDGRA_API void add_xmlnode(xmlnode parent, const char *text, const char *name);

// Password storage for the server core's login.
LEDGRA_API result set_auth(xmlnode x, const char *owner);
LEDGRA_API result get_auth(xmlnode x, const char *owner);

// vCard store.
LEDGRA_API result get_vcard(xmlnode x, const char *owner);
LEDGRA_API result set_vcard(xmlnode x, const char *owner);

// Photo store.
LEDGRA_API result get_photo(xmlnode x, const char *owner);
LEDGRA_API result set_photo(xmlnode x, const char *owner);

// Signature history.
LEDGRA_API result get_psign(xmlnode x, const char *owner);
LEDGRA_API result set_psign(xmlnode x, const char *owner);

}  // extern "C"

// The vcard_version of a JID, "0" when it cannot be read.  A handler that
// holds an orb5 connection reads it with vcard_version_on instead.
LEDGRA_API std::string get_vcard_version(const char *jid);
// Raises the vcard_version of a JID by one; false when no connection was
// free or the statement failed (a JID without a row gives true).
LEDGRA_API bool updata_vcard_version(const char *jid);
// The same on an orb5 connection the caller holds: the version ("0" for a
// JID without a row), nullopt when the statement failed; false when the
// raise failed.
std::optional<std::string> vcard_version_on(CBaseConnect *conn, const char *jid);
bool raise_vcard_version_on(CBaseConnect *conn, const char *jid);

// Records a signature change of `owner` in the user's window and answers the
// statement that stores it in the quillondb history, for the caller to run.
// `escaped` is the signature already escaped for a quoted SQL text.  A change
// inside the user's open window rewrites the newest row instead of adding one.
std::string psign_statement(const char *owner, const std::string &escaped);

namespace xdb_user {

using ::sql_text;

// A value for a quoted LIKE pattern: "%" and "_" keep their wildcard meaning,
// a backslash stands for itself.
std::string like_text(const std::string &value);

// True for a non-empty text of decimal digits only.
bool is_digits(const char *text);

// True for one or more non-empty runs of decimal digits separated by commas.
bool is_number_list(const char *text);

// The text of a node ("" for none or no text).
std::string text_of(xmlnode node);

// The first element child of a node, skipping text; null when none.
xmlnode first_element(xmlnode node);

// Appends <name>text</name> to parent (no text child for an empty text) and
// returns the new element.
xmlnode append_text(xmlnode parent, const char *name, const std::string &text);

// Connections of the two pools, locked for the caller; null when the module
// state or the pool does not exist, or every connection is busy.
CBaseConnect *orb_connect();
CBaseConnect *quillon_connect();

// Why the last statement on `conn` failed.  Unreachable: the database gave no
// answer (no connection, or the connection was lost).  Malformed: the server
// refused the statement's text as SQL it cannot parse, as a paging value of a
// request can make it (a negative offset or count).
bool database_unreachable(CBaseConnect *conn);
bool statement_malformed(CBaseConnect *conn);

// A version raise as one statement whose wait for a row lock ends after
// kRaiseLockWaitSeconds, whatever the server's lock wait: a raise that does
// not land in that time stays owed (a row of the change that needs it) and
// is made by a later request, so no answer waits long for it.  A raise that
// a read makes on the side passes 0: it takes only rows free at once.
constexpr int kRaiseLockWaitSeconds = 2;
std::string bounded_raise(const std::string &update, int lock_wait_seconds = kRaiseLockWaitSeconds);

// The first column of a query's rows joined by commas ("" for no row), for
// an "in (...)" list of keys; nullopt when the statement failed.
std::optional<std::string> key_list(CBaseConnect *conn, const std::string &sql);

// True for a missing or empty owner key.
inline bool no_owner(const char *owner) { return owner == nullptr || *owner == '\0'; }

// Cell of a column of a row, by name ("" for no such column or row).
std::string cell(RecordSet &rs, int row, const char *column);
// Cell of a column of a row, by index.
std::string cell(RecordSet &rs, int row, int column);

// Longest bare JID a roster statement takes, in bytes.
constexpr size_t kMaxBareJid = 255;

enum class Jid { ok, invalid, too_long };

// The bare JID of a JID text (user@server, or the server alone for a JID
// without a user part), parsed in pool p.  `invalid` (and `bare` emptied) for
// no JID, null or empty text included; `too_long` above kMaxBareJid bytes.
Jid bare_jid(pool p, const char *text, std::string &bare);

}  // namespace xdb_user
