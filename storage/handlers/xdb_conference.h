// Conference store of ledgra: room configurations and room records
// (t_conference_info), admin and member lists (t_conference_roles), owners,
// deletion with the area's room count (t_conference_rooms), idle-room
// clean-up, room search, counts, a user's role and the group-chat history
// (t_lb_history_msg).  Every statement runs on the quillondb pool.
//
// The handlers reached through the dispatch table are declared in ledgra.h;
// this header adds the routines no namespace reaches.
#pragma once

#include "ledgra.h"

#include <string>

class CBaseConnect;

extern "C" {

// Stores the room configuration `node` (a <room xdbns="muc:list:config">
// element) under `roomid` on `pConnect`, a quillondb connection the caller
// holds locked: an update of the room's row when one exists, else an insert.
// 5 when stored or when nothing was done (missing argument, failed existence
// check), 4 when the storing statement failed.
LEDGRA_API int add_conference_info(xmlnode node, const char *roomid, CBaseConnect *pConnect);

// Removes every non-persistent room idle for longer than the seconds in the
// request's <ActiveTime> child, with its roles.  A value that is not a run of
// digits removes nothing.  The owner key is not read; always r_DONE.
LEDGRA_API result remove_timeout_chatroom(xmlnode x, const char *owner);

// Appends <creator>owner of the room</creator> for the room `owner`.
LEDGRA_API result get_conference_creator(xmlnode x, const char *owner);

// Stores the request's <message type="groupchat"> in the history table.
LEDGRA_API result save_conference_chat_msg(xmlnode x, const char *owner);

}  // extern "C"

// The text, or the empty text for null.
LEDGRA_API std::string safe_string(const char *text);

namespace xdb_conference {

// Length of "conference.", the prefix of a conference host before its
// enterprise domain.
constexpr size_t kConferencePrefix = 11;

// A value between double quotes, escaped for the SQL text (backslashes
// doubled, a backslash before every double and single quote).
std::string dq(const std::string &value);

// Writes one trace line to the standard output.
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace xdb_conference
