// Settings of the optional video-meeting server (v2.ini, the web application's
// outconfig.php, the meeting entries of the server lists) and of the SMS sender
// (SMSSend/App.ini).
#pragma once

#include "uShareTypes.h"

#include <QString>

inline constexpr const char* V2IniFile = "v2.ini";
inline constexpr const char* SmsAppIniFile = "SMSSend/App.ini";
// Where the meeting server's interface describes itself.
inline constexpr const char* MeetingWsdlPath = "/fmws/services/WsService?wsdl";

// outconfig.php from its template, then the V2Config entries of the published
// server lists. Throws ETemplateError for a missing template or a failed write.
bool GenerateMeetingConfig(const TV2ConfigInfo& info);
// GenerateMeetingConfig with the values of v2.ini; nothing without v2.ini.
void LoadV2Config();
// The six values of v2.ini [V2Config]; empty texts for a missing file or key.
TV2ConfigInfo ReadV2Ini();
// v2.ini [V2Config]: the six values, downurl (MeetingDownloadUrl) and browserurl
// (GetMeetingListUrl). Throws EIniFileError when a key cannot be written.
void WriteV2Ini(const TV2ConfigInfo& info);
// The meeting client's download link on the meeting server.
QString MeetingDownloadUrl(const TV2ConfigInfo& info);
// True when an HTTP GET of MeetingWsdlPath at http://address:port, following
// redirects, brings a body of at least one byte within `timeoutMs`; false on any
// error. The event loop runs meanwhile, taking no input.
bool CheckMeetingService(const QString& address, const QString& port, int timeoutMs);
// Deletes v2.ini and empties the V2Config entries of the server lists.
void ClearV2Config();
// Meeting-room list page: the address (public when the root object's flag says
// so, else the web server's), apache22_port2 and five open "%s" fields.
QString GetMeetingListUrl();
QString GetMeetingListUrlLan();
QString GetMeetingListUrlWan();
// The database settings into App.ini when it exists.
void UpdateSmsAppIni();
// LoadV2Config, then UpdateSmsAppIni.
void RegenerateAddOnConfigs();
