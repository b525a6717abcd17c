// Offline messages, web notices, votes and web messages, and domain lookups
// of ledgra.
//
// The handlers reached through the dispatch table are declared in ledgra.h;
// this header adds the two halves of the offline-message store, the
// department walk of the notice fan-out and the text helpers the three
// source units share.
#pragma once

#include "ledgra.h"

#include <set>
#include <string>

class CBaseConnect;

extern "C" {

// Stores every element child of the request for the owner, then applies the
// per-sender limit (maxofflinecount, default 100) to the sender of the last
// element: that sender's oldest rows for the owner beyond the limit go.  r_ERR
// when nothing could be stored (no free connection, a failed insert): the
// request then stored nothing and may be sent again.  An insert or COMMIT
// given up at the time limit waits, holding no connection, until its session
// no longer runs it, and answers with what the table then holds.
LEDGRA_API result insert_offline_msg(xmlnode x, const char *owner);
// Appends <foo xmlns="jabber:x:offline"> with the owner's stored messages,
// the pending notice and vote counts and the pending web documents, and
// removes or marks exactly what it answered.
LEDGRA_API result get_offline_msg(xmlnode x, const char *owner);

}  // extern "C"

// The departments that `department` of enterprise `enterprise` reaches (the
// department of every user of the enterprise whose department path starts
// with the department's path; "0" stands for the whole enterprise), added to
// `departments`.  Nothing for a null connection or an empty text.
LEDGRA_API void get_last_dep_groupid(std::string department, std::string enterprise, CBaseConnect *conn,
                                     std::set<std::string> &departments);
// The same, appending one <item> per department found to `node`, in row
// order and with repeats.
LEDGRA_API void get_last_dep_groupid(std::string department, std::string enterprise, CBaseConnect *conn,
                                     xmlnode node);

namespace xdb_msg {

using ::like_literal;

// The current time as "%d" of Unix seconds.
std::string now_text();

}  // namespace xdb_msg
