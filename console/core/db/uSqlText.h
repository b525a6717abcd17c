// Every statement the console sends to MariaDB, one operation each, in a fixed
// order. An operation takes the statement's values and returns the complete text;
// it never touches a database. The connection factories hold one instance each.
//
// Values are spliced by one of these rules:
//   QuotedStr       single quotes around the value; a quote inside is doubled and a
//                   backslash doubled, so no value can end its literal early;
//   EscapeSqlQuote  a backslash before each quote and each backslash, for the
//                   enterprise's free-text fields (then QuoteSqlText);
//   numbers         ids that go in without quotes (a PID, an AccountID, the
//                   EnterpriseId) must be whole numbers, and a JID list must be
//                   quoted JIDs separated by commas: an operation given anything else
//                   returns an empty text, which the server refuses as an empty query;
//   LikeText        a value inside a LIKE pattern matches itself only.
// The session encodes the finished text in its own character set, so a multi-byte
// character never swallows the backslash that follows it.
#pragma once

#include "uShareTypes.h"

#include <QString>

// Gives back a complete literal with its outer quotes, so the statement around it must add none:
// O'Brien becomes 'O''Brien', and an empty value becomes two quotes with nothing between them.
// Doubling the backslash matters because MariaDB by default reads it as an escape: a value ending
// in one would otherwise escape its own closing quote. For a LIKE pattern, LikeText has to come
// first: 50% becomes 50\%, then '50\\%', which the server reads back as the pattern 50\%. A list
// that satisfies IsQuotedJidList must not pass through here, since it would turn into one long
// literal.
QString QuotedStr(const QString& value);
// Yields only the inside of a literal, without outer quotes: O'Brien becomes O\'Brien. Apply it
// exactly once, and not together with QuotedStr. QuotedStr would double the backslash added here
// and double the quote after it, giving 'O\\''Brien', and the column would then store O\'Brien
// with a stray backslash in it.
QString EscapeSqlQuote(const QString& value);
// Second step for the free-text fields, applied to what EscapeSqlQuote returns. The order cannot
// be swapped: escaping a value that already has its outer quotes would put a backslash before
// those quotes too, and they would no longer delimit the literal.
QString QuoteSqlText(const QString& value);
// Backslash before '\', '%' and '_', for a value inside a LIKE pattern.
QString LikeText(const QString& value);
// "123", "-1": a whole number written in decimal digits.
bool IsSqlNumber(const QString& value);
// "1,2,3": whole numbers separated by commas.
bool IsSqlNumberList(const QString& value);
// "'a@b.c','d@e.f'": quoted JIDs separated by commas.
bool IsQuotedJidList(const QString& value);

// Being inline constexpr, this is one shared object for every source file that includes the
// header, with no separate definition needed. It is a plain character pointer, so compare it
// through QString: two const char pointers compared with == match by address, not by text.
inline constexpr const char* AdminDefaultLoginName = "admin";
inline constexpr const char* AdminDefaultPassword = "tulip904";
inline constexpr const char* UserDefaultPassword = "481937";

// The operations in slot order: name and parameters.
#define QL_SQL_TEXT_OPERATIONS(X)                                                                  \
    X(SelectFirstAccountID, ())                                                                    \
    X(UpdateEnterpriseHost, (const QString& host))                                                 \
    X(SelectUsers, (const QString& accountId, const QString& mapping, const QString& name))       \
    X(SelectDepartmentsWithUserCount, (const QString& accountId))                                  \
    X(UpdateDepartmentName, (const QString& accountId, const QString& id, const QString& name))   \
    X(SelectDepartmentByName,                                                                      \
      (const QString& accountId, const QString& name, const QString& parentId))                   \
    X(InsertDepartment, (const QString& accountId, const QString& name, const QString& parentId)) \
    X(UpdateDepartmentMapping, (const QString& id, const QString& mapping, const QString& level)) \
    X(SelectDepartmentAdminNames, (const QString& accountId, const QString& mapping))             \
    X(SelectLastInsertId, ())                                                                      \
    X(SelectDepartmentUsers, (const QString& accountId, const QString& mapping))                  \
    X(DeleteDepartmentTree, (const QString& accountId, const QString& mapping))                   \
    X(DeleteUsers, (const QString& pidList))                                                       \
    X(DeleteUserInfos, (const QString& pidList))                                                   \
    X(DeleteUserVCards, (const QString& pidList))                                                  \
    X(InsertTempDeletedUser, (const QString& pid, const QString& jid))                            \
    X(MoveUsersToDepartment,                                                                       \
      (const QString& pidList, const QString& departmentId, const QString& mapping))              \
    X(SetUsersDepartment,                                                                          \
      (const QString& pidList, const QString& departmentId, const QString& mapping))              \
    X(UpdateUser, (const TEditUser& user, const QString& departmentMapping))                      \
    X(UpdateUserInfo, (const TEditUser& user))                                                     \
    X(UpdateVCardOwner, (const QString& pid, const QString& ownerJid))                            \
    X(InsertUser, (const TEditUser& user, const QString& departmentMapping))                      \
    X(InsertUserInfo, (const TEditUser& user))                                                     \
    X(InsertVCard, (const QString& pid, const QString& ownerJid))                                 \
    X(SelectUserPIDByLoginName, (const QString& accountId, const QString& loginName))             \
    X(SelectUserPIDByUserName, (const QString& accountId, const QString& userName))               \
    X(SelectOtherUserByEmail,                                                                      \
      (const QString& accountId, const QString& email, const QString& pid))                       \
    X(SelectUserByEmail, (const QString& accountId, const QString& email))                        \
    X(SelectUserDetail, (const QString& pid))                                                      \
    X(CheckLoginPassword, (const QString& pid, const QString& password))                          \
    X(SelectSuperAdminFlag, (const QString& pid))                                                  \
    X(SelectDepartmentPath, (const QString& accountId, const QString& id, const QString& mapping)) \
    X(SelectEnterpriseDomain, (const QString& accountId))                                          \
    X(SelectUserByLoginName, (const QString& loginName))                                           \
    X(SelectEnterpriseUsers, (const QString& accountId))                                           \
    X(SelectProvinces, ())                                                                         \
    X(SelectCities, ())                                                                            \
    X(SelectAreas, ())                                                                             \
    X(SelectIndustries, ())                                                                        \
    X(SelectSubIndustries, ())                                                                     \
    X(SelectUserExportList, (const QString& accountId, const QString& mapping))                   \
    X(SelectEnterpriseInfo, (const QString& accountId))                                            \
    X(SelectEnterpriseId, (const QString& accountId))                                              \
    X(UpdateEnterprise, (const QString& accountId, const TEntInfo& info))                         \
    X(UpdateEnterpriseInfo, (const QString& accountId, const TEntInfo& info))                     \
    X(UpdateEnterpriseIndustry, (const QString& accountId, const TEntInfo& info))                 \
    X(SelectSubDepartments, (const QString& accountId, const QString& mapping))                   \
    X(SelectOnlineUsers, (const QString& accountId))                                               \
    X(CountUsers, (const QString& accountId))                                                      \
    X(SelectConferenceRooms, (const QString& domain, const QString& filter))                      \
    X(SelectUsersByJIDs, (const QString& accountId, const QString& jidList))                      \
    X(SelectConferenceRoles, (const QString& roomId))                                              \
    X(SelectConferenceRoom, (const QString& roomId))                                               \
    X(SelectFileArkConfig, (const QString& accountId))                                             \
    X(InsertFileArkConfig, (const TFileArkRcd& fileArk))                                           \
    X(CountPersonalFileArks, (const QString& accountId))                                           \
    X(CountRoomFileArks, (const QString& domain))                                                  \
    X(SelectPersonalFileArkUsage, (const QString& accountId, int kilobytes))                      \
    X(SelectRoomFileArkUsage, (const QString& domain, int kilobytes))                             \
    X(SetPersonalFileArkSize, (const QString& accountId, int kilobytes))                          \
    X(UpdateFileArkQuotas, (const QString& accountId, int personCount, int personKilobytes,       \
                            int roomCount, int roomKilobytes))                                     \
    X(SetRoomFileArkSize, (const QString& domain, int kilobytes))                                 \
    X(SelectUserFileArkSize, (const QString& pid))                                                 \
    X(SelectUserProducts, (const QString& pid, const QString& orderType))                         \
    X(CountFileArksOfOwner, (const QString& ownerId))                                              \
    X(SelectFreeFileArk, ())                                                                       \
    X(IncreaseUsedPersonalFileArk, (const QString& accountId))                                     \
    X(AssignFileArk, (const QString& id, const QString& ownerId, int totalSize))                  \
    X(DecreaseUsedPersonalFileArk, (const QString& accountId))                                     \
    X(ReleaseFileArk, (const QString& ownerId))                                                    \
    X(SelectFileArkOrderType, ())                                                                  \
    X(SelectSupplierChannel, (const QString& accountId, const QString& orderType))                \
    X(InsertUserChannel, (const QString& pid, const QString& accountId,                           \
                          const QString& orderTypeId, const QString& channelId))                  \
    X(DeleteUserChannel,                                                                           \
      (const QString& accountId, const QString& pid, const QString& orderTypeId))                 \
    X(UpdateEnterpriseDomain, (const QString& accountId, const QString& domain))                  \
    X(UpdateFileArkConfigDomain, (const QString& accountId, const QString& domain))               \
    X(UpdateEnterpriseCopyDomain, (const QString& accountId, const QString& domain))              \
    X(RewriteVCardDomain, (const QString& oldDomain, const QString& newDomain))                   \
    X(RewriteUserDomain, (const QString& oldDomain, const QString& newDomain))                    \
    X(RewriteOnlineDomain, (const QString& oldDomain, const QString& newDomain))                  \
    X(RewriteFileArkOwner, (const QString& oldOwner, const QString& newOwner))                    \
    X(RewritePrivateDomain, (const QString& oldDomain, const QString& newDomain))                 \
    X(PingOrgDatabase, ())                                                                         \
    X(PingConferenceDatabase, ())                                                                  \
    X(SelectOrgGuide, ())                                                                          \
    X(InsertOrgGuide, (int guideIndex))                                                            \
    X(UpdateOrgGuide, (int guideIndex))                                                            \
    X(RewriteConferenceDomain, (const QString& oldDomain, const QString& newDomain))              \
    X(RewriteConferenceRolesDomain, (const QString& oldDomain, const QString& newDomain))         \
    X(RewriteConferenceArea, (const QString& oldArea, const QString& newArea))                    \
    X(SelectEnterpriseByName, (const QString& accountId, const QString& accountName))             \
    X(UpdateEnterpriseName, (const QString& accountId, const QString& accountName))               \
    X(DeleteConferenceRoom, (const QString& roomId))                                               \
    X(DeleteConferenceRoles, (const QString& roomId))                                              \
    X(SelectConferenceOwner, (const QString& roomId))                                              \
    X(UpdateConferenceOwner, (const QString& roomId, const QString& owner))                       \
    X(DeleteConferenceRole, (const QString& roomId, const QString& userId))                       \
    X(InsertConferenceRole, (const QString& roomId, const QString& userId))                       \
    X(UpdateEnterpriseNames, (const QString& accountId, const QString& accountName,               \
                              const QString& accountNameExt))                                      \
    X(CheckUserPassword, (const QString& pid, const QString& password))                           \
    X(UpdateUserPassword, (const QString& pid, const QString& password))                          \
    X(SelectSmsParam1, ())                                                                         \
    X(SelectSmsParam, (const QString& key))                                                        \
    X(UpdateSmsParam, (const QString& key, const QString& value))                                 \
    X(SelectPwdTypeGuide, ())                                                                      \
    X(ResetAllPasswords, ())                                                                       \
    X(HashAllPasswords, ())                                                                        \
    X(InsertPwdTypeGuide, ())                                                                      \
    X(UpdatePwdTypeGuide, ())                                                                      \
    X(DeletePwdTypeGuide, ())                                                                      \
    X(InsertEnterpriseInfoRow, (const QString& accountId))

// The interface through which statements are requested, with one pure virtual function for each
// row of the list. The functions are const and receive nothing but values, so running the text,
// reading its rows and grouping statements into a transaction are left to the caller. Removing
// users, for example, is split over DeleteUsers, DeleteUserInfos and DeleteUserVCards, which each
// take the same PID list and return one statement each. A caller should also be ready for an empty
// text, which means that an unquoted value was rejected.
class TBaseSqlText {
public:
    // Lets an implementation be deleted through a pointer to this base. Without a virtual
    // destructor, deleting a TMySqlText that way would be undefined behaviour, even though the
    // class adds no data of its own.
    virtual ~TBaseSqlText() = default;
// Turns one row of the list into a pure virtual declaration. The row's second argument carries its
// own parentheses, which keeps a parameter list with commas together as a single macro argument
// and lets it serve directly as the function's parameter list. So X(UpdateEnterpriseHost, (const
// QString& host)) becomes virtual QString UpdateEnterpriseHost(const QString& host) const = 0; and
// a row with () becomes a function without parameters. The closing semicolon belongs to this
// macro, because the rows have no separator between them.
#define QL_SQL_TEXT_DECLARE(name, params) virtual QString name params const = 0;
    // The rows expand in list order, and with the usual compilers that order also fixes the
    // virtual table slots. Inserting, removing or moving a row shifts the slots after it, so every
    // module that uses this class has to be rebuilt together. The helper macro is undefined right
    // after the expansion because the next class defines the same name with another body, which
    // the preprocessor does not accept while the first definition stands. The whole expansion
    // counts as one source line, so a compiler message about any row points here as well as into
    // the list.
    QL_SQL_TEXT_OPERATIONS(QL_SQL_TEXT_DECLARE)
#undef QL_SQL_TEXT_DECLARE
};

// The MariaDB wording of the statements. It declares an override for each row, so it has no pure
// function left and can be instantiated. It has no data members, so an instance remembers nothing
// between calls and one operation cannot affect the text of the next. A new row in the list
// reaches this class and its base together, and then needs a body for the function here; leaving
// that out shows up as a link error and not as a compile error. The class is not final, so a
// variant could derive from it and replace single statements.
class TMySqlText : public TBaseSqlText {
public:
// The same row format as in the base class, now as an override: UpdateOrgGuide becomes QString
// UpdateOrgGuide(int guideIndex) const override;. Both classes take their signatures from one
// list, so they cannot drift apart, and the override keyword makes the compiler reject a
// declaration that matches nothing in the base, for instance after a change to only one of the two
// helper macros.
#define QL_SQL_TEXT_DECLARE(name, params) QString name params const override;
    // Most parameters are plain QString, so the compiler cannot notice swapped arguments and the
    // order in the list has to be checked at each call. InsertUserChannel takes the PID before the
    // account, while DeleteUserChannel takes the account before the PID. UpdateFileArkQuotas has
    // four int values in a row: count and kilobytes for persons, then count and kilobytes for
    // rooms. A size in kilobytes held in a 32-bit int ends at 2147483647, just under 2 TB, so a
    // caller that converts from a larger unit must stay below that before multiplying.
    QL_SQL_TEXT_OPERATIONS(QL_SQL_TEXT_DECLARE)
#undef QL_SQL_TEXT_DECLARE
};
