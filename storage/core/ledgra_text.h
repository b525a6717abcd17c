// Text helpers for building SQL texts and reading request nodes, and the
// names of the storage module's tables.  None of the functions keeps state;
// all are safe to call from any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "jabberd.h"

// ---------------------------------------------------------------- table names
// Spliced into statements as they are, without quoting.
inline const std::string strlogouttable = "t_syn_logout";               // quillondb
inline const std::string strofflinemsgtable = "t_syn_offline_msg";      // quillondb
inline const std::string strusertable = "t_user";                       // orb5
inline const std::string struserinfotable = "t_user_info";              // orb5
inline const std::string strvcardtable = "t_syn_vcard_temp";            // orb5
inline const std::string strsearchgramtable = "t_user_search_gram";   // orb5
inline const std::string strrostergrouptable = "t_syn_roster_group";    // quillondb
inline const std::string strrosterunraisedtable = "t_syn_roster_unraised";  // quillondb
inline const std::string strrosteritemtable = "t_syn_roster_item";      // quillondb
inline const std::string strenterprisetable = "t_enterprise";           // orb5
inline const std::string strenterpriseunraisedtable = "t_enterprise_unraised";  // orb5
inline const std::string strenterpriseinfotable = "t_enterprise_info";  // orb5
inline const std::string strimsytinfotable = "t_sys_im_sysinfo";        // quillondb
inline const std::string strprivatetable = "t_syn_private";             // quillondb
inline const std::string strphototable = "t_syn_photo";                 // orb5
inline const std::string strDepartment = "t_enterprise_dept";           // orb5
inline const std::string strconferencecounttable = "t_conference_rooms";  // quillondb
inline const std::string stronlinestable = "t_online_users";            // quillondb
inline const std::string stronlineroutetable = "t_online_user_routes";  // quillondb
inline const std::string strdomainservicetable = "t_domain_service_type";  // quillondb
inline const std::string strservicetable = "t_service_type";            // quillondb
inline const std::string strOnlineCounttable = "t_online_counts";       // quillondb
inline const std::string strConferecinfoTable = "t_conference_info";    // quillondb
inline const std::string strNoticeGroupTable = "t_xms_notice_group";    // orb5
inline const std::string strNoticeUserTable = "t_xms_notice_user";      // orb5
inline const std::string strVoteGroupTable = "t_xms_vote_group";        // orb5
inline const std::string strVoteSendTable = "t_xms_voter_send";         // orb5
inline const std::string strWebMsgGroupTable = "t_xms_msg_group";       // orb5
inline const std::string strWebMsgUserTable = "t_xms_msg_user";         // orb5
inline const std::string strSendXmlTable = "t_xms_send_xml";            // orb5
inline const std::string strdefault_num = "100";         // default room quota
inline const std::string strdatabase = "quillondb";      // name of the IM database
inline const std::string strconferencetable = "t_syn_conference";       // quillondb
inline const std::string strrolestable = "t_conference_roles";          // quillondb
inline const std::string strConChatMsgTable = "t_lb_history_msg";       // quillondb
inline const std::string t_auto_domain = "t_auto_module";               // orb5

// ------------------------------------------------------------------- escaping
// Every backslash doubled.
std::string ReplaceSlashMarks(const std::string& text);
// A backslash put before every double quote, then before every apostrophe;
// backslashes already present are left alone.  Applied after
// ReplaceSlashMarks it gives the server's backslash escaping of \ " and '.
std::string ReplaceQuotationMarks(const std::string& text);
// A value for a quoted SQL text: ReplaceSlashMarks then ReplaceQuotationMarks.
std::string sql_text(const std::string& value);
inline std::string sql_text(const char* value) { return sql_text(std::string(value ? value : "")); }
// A value as the literal text of a quoted LIKE pattern: "%", "_" and the
// backslash match only themselves; quotes escaped as for any SQL text.
std::string like_literal(const std::string& value);

// --------------------------------------------------------------------- texts
// A copy with A-Z lowered and nothing else changed, ending at the first zero byte.
std::string strtolower(const std::string& text);

// Local time of t as "%d-%02d-%02d %02d:%02d:%02d"; the empty text for -1 or
// when the time cannot be formatted.
std::string timestamp(time_t t);
// The same into buf of `size` bytes (32 is enough); null for -1, when the time
// cannot be formatted or when buf is too small.
char* timestamp(time_t t, char* buf, std::size_t size);

// The number in decimal into buf of `size` bytes (12 is enough for any int);
// returns buf, or null when buf is too small.
char* itoa(int value, char* buf, std::size_t size);
std::string itoa(int value);

// A copy of s; the empty text for null.
std::string j_string(const char* s);

// The text of the element found under node by name (a child name or a path;
// null name: the node itself); the empty text when absent or without text.
std::string get_tag_stringdata(xmlnode node, const char* name);
// As get_tag_stringdata, but "0" where that gives the empty text.
std::string get_tag_intdata(xmlnode node, const char* name);
