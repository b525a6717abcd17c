// Texts of the statements the importer sends to the message database.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The text, or the empty text for a null pointer.
const char* safe_string(const char* s);

// `s` made safe for a single-quoted SQL literal: backslash, both quote
// characters and NUL get a backslash in front (NUL as \0).
std::string escape_sql(std::string_view s);

// The JID up to its first "/" (empty text for a null pointer).
std::string bare_jid(const char* jid);

// True when "msg_" + suffix is a plain SQL name: letters, digits and "_" only,
// within the server's 64-character limit for table names.
bool safe_table_suffix(std::string_view suffix);

// CREATE TABLE text of a message table.
std::string create_table_sql(const std::string& table);

// One row of a batch: "('a','b',...,'body')" with every value escaped.
void append_batch_row(std::string& pending, const std::string& owner_jid, const std::string& owner_name,
                      const std::string& from_id, const std::string& from_name, int time,
                      const std::string& body);

// Joins two rows of a batch.  One multi-row insert keeps identical records
// apart (a UNION of SELECTs would merge them) and numbers the rows without gaps.
inline constexpr const char* kRowJoin = ",";

std::string batch_insert_sql(const std::string& table, const std::string& rows);

}  // namespace tarnwick
