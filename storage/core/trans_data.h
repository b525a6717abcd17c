// Conference tables: creation statements and the checks the module entry runs
// besides check_con_version / create_con_table / do_TransData (ledgra.h).
#pragma once

#include <string>

// The CREATE TABLE texts, sent exactly as returned.
const std::string &conference_info_statement();
const std::string &conference_roles_statement();

// 0 when t_conference_roles is missing (or there is no quillondb pool), 1 otherwise.
int check_con_roles();
// Creates t_conference_roles alone: 5 created, 4 failed.
int create_con_roles_table();
// Tables of the older form (MyISAM, owner or member JIDs cut at 32 characters)
// are altered once to the current one, rows kept: 5 done or nothing to do, 4 failed.
int upgrade_con_tables();
