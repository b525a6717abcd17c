// SIP card handlers of ledgra: a user's SIP telephony settings, kept in the
// user-information table of orb5, and the JIDs behind SIP link codes.  No
// namespace reaches them: other modules of the server call the exports.
#pragma once

#include "ledgra.h"

extern "C" {

// Writes the request to standard error, then runs set_sip_info for a "set"
// request and get_sip_info for any other.
LEDGRA_API result sip_opreation(xmlnode x, const char *owner);
// Appends the owner's <sipCard> to the request's <query>.
LEDGRA_API result get_sip_info(xmlnode x, const char *owner);
// Writes the SIP values the request's <query> carries.
LEDGRA_API result set_sip_info(xmlnode x, const char *owner);
// Replaces the request's <userlist> of link codes by a <userlist> of the JIDs
// of the users holding them.  The owner key is not used.
LEDGRA_API result sip_get_jid(xmlnode x, const char *owner);

}  // extern "C"
