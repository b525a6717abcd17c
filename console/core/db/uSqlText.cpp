/*
 * Builds the texts of the console's SQL statements and runs none of them. Values are placed into a
 * pattern by Format: texts after quoting, integers as digits, and numbers or lists that stand
 * without quotes only after a format check. When such a check fails, the method returns an empty
 * text instead of a statement, so callers must test for that before running it. The escaping
 * relies on a session in which backslash is an escape character, as the connection's start command
 * sets it up.
 */
#include "uSqlText.h"

#include "uEntity.h"

#include <QRegularExpression>

#include <cmath>
#include <initializer_list>

namespace {

// Replaces each "%s" of the pattern, in order, by the next value, in one pass,
// so a value holding "%s" stays as it is.
QString Format(const QString& pattern, std::initializer_list<QString> values)
{
    QString out;
    out.reserve(pattern.size() + 64);
    auto value = values.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Only the pair "%s" is a placeholder, so '%' wildcards and date formats such as
        // '%Y-%m-%d' pass through unchanged. Once the values are used up, a further "%s" is copied
        // as it stands; surplus values are dropped without notice, so the counts must agree.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's'
            && value != values.end()) {
            out += *value++;
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

QString Num(long long value)
{
    return QString::number(value);
}

// The value as a LIKE pattern for texts that begin with it.
QString PrefixPattern(const QString& value)
{
    // The wildcard is added after LikeText, or it would be escaped too, and QuotedStr comes last.
    // The value 1_2 becomes '1\\_2%', which the server reads as 1\_2% and matches with a real
    // underscore. An empty value gives '%', which matches every text that is not NULL.
    return QuotedStr(LikeText(value) + '%');
}

// A date-time written as its day at midnight.
QString MidnightOf(TDateTime value)
{
    // The time of day is dropped: 2.75 is 1 January 1900 18:00 and gives '1900-01-01 00:00:00'.
    return QuotedStr(FromDateTime(value).date().toString("yyyy-MM-dd") + " 00:00:00");
}

// A JID column whose part after the last at sign is the old domain gets the new
// domain after its first at sign.
QString RewriteDomain(const char* table, const char* column, const QString& oldDomain,
                      const QString& newDomain)
{
    const QString c = QString::fromLatin1(column);
    // The table and column go in through arg() first and the values through Format afterwards, so
    // a "%1" inside a domain is never replaced. With the domains old and new, u1@old becomes
    // u1@new. A row that already carries the new domain no longer matches, so a repeated run
    // leaves it alone.
    return Format(QString("update %1 set %2 = concat(substring_index(%2, '@', 1), '@', %s) "
                          "where substring_index(%2, '@', -1) = %s")
                      .arg(QString::fromLatin1(table), c),
                  {QuotedStr(newDomain), QuotedStr(oldDomain)});
}

// Room ids of "conference." and the old domain move to the new domain, and so does
// the JID in the member column beside them.
QString RewriteRoomDomain(const char* table, const char* member, const QString& oldDomain,
                          const QString& newDomain)
{
    const QString m = QString::fromLatin1(member);
    return Format(QString("update %1 set roomid = concat(substring_index(roomid, '@', 1), "
                          "'@conference.', %s), %2 = concat(substring_index(%2, '@', 1), '@', %s) "
                          "where substring_index(roomid, '@', -1) = %s")
                      .arg(QString::fromLatin1(table), m),
                  {QuotedStr(newDomain), QuotedStr(newDomain), QuotedStr("conference." + oldDomain)});
}

// Rows of t_guidemodule, one per guide name.
QString SelectGuide(const char* name)
{
    return "select * from t_guidemodule where GuideModuleName = " + QuotedStr(name);
}

QString InsertGuide(const char* name, int index)
{
    // Insert and update are separate because an update changes nothing when the guide row is
    // missing; the SelectGuide statement shows which of the two is needed.
    return Format("insert into t_guidemodule set GuideModuleName = %s, GuideIndex = %s",
                  {QuotedStr(name), Num(index)});
}

QString UpdateGuide(const char* name, int index)
{
    return Format("update t_guidemodule set GuideIndex = %s where GuideModuleName = %s",
                  {Num(index), QuotedStr(name)});
}

// The select lists depend on the aliases: a is the user, b the information row, c the department.
// Left joins keep a user who lacks either of the latter, with NULL in those columns. The trailing
// blank is needed because the where clause is appended directly.
constexpr const char* kUserJoins =
    "FROM t_user AS a LEFT JOIN t_user_info AS b ON a.AccountID = b.AccountID AND a.PID = b.PID "
    "LEFT JOIN t_enterprise_dept AS c ON a.AccountID = c.AccountID AND a.DepartmentID = c.ID ";

}  // namespace

QString QuotedStr(const QString& value)
{
    // Escapes in one pass, so no added character is escaped again: a'b\c becomes 'a''b\\c'. A null
    // QString gives '', an empty text and not SQL NULL.
    QString out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (const QChar c : value) {
        if (c == '\'')
            out += "''";
        else if (c == '\\')
            out += "\\\\";
        else if (c == QChar(0))
            out += "\\0";
        else
            out += c;
    }
    out += '\'';
    return out;
}

QString EscapeSqlQuote(const QString& value)
{
    QString out = value;
    // Backslashes must be doubled before the quotes are escaped. In the other order a'b would
    // first become a\'b and then a\\'b, where the quote ends the literal. The result carries no
    // outer quotes; QuoteSqlText adds them.
    out.replace('\\', "\\\\");
    out.replace('\'', "\\'");
    out.replace(QChar(0), "\\0");
    return out;
}

QString QuoteSqlText(const QString& value)
{
    // Escapes nothing itself, so the value must already have gone through EscapeSqlQuote;
    // QuotedStr does both steps for a raw value.
    return '\'' + value + '\'';
}

QString LikeText(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        // Turns 50%_a into 50\%\_a, so that LIKE compares these characters literally. The result
        // is still raw text: it has to go through QuotedStr, which doubles the backslashes so that
        // one of each pair survives the server's reading of the literal.
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

bool IsSqlNumber(const QString& value)
{
    // At most 18 digits, so an accepted number fits a signed 64-bit integer, whose largest value
    // has 19. An empty text, a plus sign or a decimal point is refused.
    static const QRegularExpression number("^-?[0-9]{1,18}$");
    return number.match(value).hasMatch();
}

bool IsSqlNumberList(const QString& value)
{
    // Accepts 3,-14,15 but not "3, 4" with a blank, nor a trailing comma. The empty list is
    // refused as well, which keeps callers from building "in ()", a syntax error for the server.
    static const QRegularExpression list("^-?[0-9]{1,18}(,-?[0-9]{1,18})*$");
    return list.match(value).hasMatch();
}

// Checks a list that arrives already quoted and goes into the statement as it is. Each item needs
// at least one character between its quotes, and blanks are allowed only around items: 'u1@x' ,
// 'u2@x' passes, while an empty text or an unquoted item does not.
bool IsQuotedJidList(const QString& value)
{
    // A JID holds no quote, backslash, blank, control character, '"', '<', '>' or '&'.
    static const QRegularExpression list(
        R"(^\s*'[^'\\\s\x00-\x1f"<>&]+'(\s*,\s*'[^'\\\s\x00-\x1f"<>&]+')*\s*$)");
    return list.match(value).hasMatch();
}

// ---- Organisation database (orb5) -------------------------------------------

QString TMySqlText::SelectFirstAccountID() const
{
    // No order is given, so the answer is definite only while the table holds a single enterprise.
    return "select AccountID from t_enterprise limit 1";
}

QString TMySqlText::SelectUsers(const QString& accountId, const QString& mapping,
                                const QString& name) const
{
    // The base statement ends in a blank because each optional filter is appended directly. NULL
    // information columns are turned into empty text here, but DepName stays NULL for a user
    // without a department.
    QString sql = Format(
        "SELECT a.PID, a.JID, a.LoginName, a.UserName, IFNULL(b.NickName, '') AS NickName, "
        "IFNULL(b.Title, '') AS Title, IFNULL(b.Tel, '') AS Tel, "
        "IFNULL(b.Mobile, '') AS Mobile, IFNULL(b.Email, '') AS Email, "
        "DATE_FORMAT(a.LoginDate, '%Y-%m-%d') AS LoginDate, c.Name AS DepName, "
        "IF(a.IsAdmin = 1, '管理员', '成员') AS IsAdmin "
            + QString(kUserJoins) + "WHERE a.AccountID = %s AND a.IsDelete = 0 ",
        {QuotedStr(accountId)});
    if (!mapping.isEmpty())
        sql += Format("and a.DepartmentMapping like %s ", {PrefixPattern(mapping)});
    if (!name.isEmpty()) {
        // The filter matches anywhere in the user or login name, so li gives '%li%'. The brackets
        // around the two tests are needed: without them the "or" would also let through users of
        // other accounts and deleted ones.
        const QString pattern = QuotedStr('%' + LikeText(name) + '%');
        sql += Format("and (a.UserName like %s or a.LoginName like %s)", {pattern, pattern});
    }
    return sql;
}

QString TMySqlText::SelectDepartmentsWithUserCount(const QString& accountId) const
{
    // The inner select runs per department and counts the users whose DepartmentMapping starts
    // with that department's Mapping, so those of its sub-departments are included. A NULL Mapping
    // makes the pattern NULL and the count 0.
    return Format(
        "select d.ID, d.AccountID, d.Name, d.ParentID, d.Mapping, d.Level, "
        "(select Count(1) from t_user u where u.AccountID = d.AccountID and u.IsDelete = 0 "
        "and u.DepartmentMapping like concat(d.Mapping, '%')) as UserCount "
        "from t_enterprise_dept d where d.AccountID = %s order by d.ParentID, d.ID",
        {QuotedStr(accountId)});
}

QString TMySqlText::UpdateDepartmentName(const QString& accountId, const QString& id,
                                         const QString& name) const
{
    return Format("update t_enterprise_dept set Name = %s where AccountID = %s and ID = %s",
                  {QuotedStr(name), QuotedStr(accountId), QuotedStr(id)});
}

QString TMySqlText::SelectDepartmentByName(const QString& accountId, const QString& name,
                                           const QString& parentId) const
{
    return Format(
        "select ID, AccountID, Name, ParentID, Mapping from t_enterprise_dept "
        "where Name = %s and AccountID = %s and ParentID = %s",
        {QuotedStr(name), QuotedStr(accountId), QuotedStr(parentId)});
}

QString TMySqlText::InsertDepartment(const QString& accountId, const QString& name,
                                     const QString& parentId) const
{
    // Mapping and Level are not set here. They are written by UpdateDepartmentMapping, which needs
    // the ID the server gave the new row.
    return Format("insert into t_enterprise_dept (Name, ParentID, AccountID) values (%s, %s, %s)",
                  {QuotedStr(name), QuotedStr(parentId), QuotedStr(accountId)});
}

QString TMySqlText::UpdateDepartmentMapping(const QString& id, const QString& mapping,
                                            const QString& level) const
{
    // Level stands in the statement without quotes, so it has to be a plain number; ID and mapping
    // are quoted and need no check.
    if (!IsSqlNumber(level))
        return QString();
    return Format("update t_enterprise_dept set Mapping = %s, Level = %s where ID = %s",
                  {QuotedStr(mapping), level, QuotedStr(id)});
}

QString TMySqlText::SelectDepartmentAdminNames(const QString& accountId,
                                               const QString& mapping) const
{
    // The prefix pattern takes in the administrators of the departments below the given one as
    // well.
    return Format(
        "select UserName from t_user where AccountID = %s and IsAdmin = 1 and IsDelete = 0 "
        "and DepartmentMapping like %s",
        {QuotedStr(accountId), PrefixPattern(mapping)});
}

QString TMySqlText::SelectLastInsertId() const
{
    // The server keeps this value per connection, so it must be read on the connection that did
    // the insert and before another insert there replaces it.
    return "select LAST_INSERT_ID()";
}

QString TMySqlText::SelectDepartmentUsers(const QString& accountId, const QString& mapping) const
{
    // Unlike the user lists, this one does not test IsDelete, so users marked as deleted are
    // returned too.
    return Format("select PID, JID from t_user where AccountID = %s and DepartmentMapping like %s",
                  {QuotedStr(accountId), PrefixPattern(mapping)});
}

QString TMySqlText::DeleteDepartmentTree(const QString& accountId, const QString& mapping) const
{
    // The mapping alone sets the reach within the account: the department itself and those whose
    // Mapping starts with its text. An empty mapping would match every department of the account
    // that has a Mapping, so the caller must pass a real one. Users are not touched by this
    // statement.
    return Format("delete from t_enterprise_dept where AccountID = %s and Mapping like %s",
                  {QuotedStr(accountId), PrefixPattern(mapping)});
}

QString TMySqlText::DeleteUsers(const QString& pidList) const
{
    // The list stands without quotes, hence the check. An empty selection fails it and gives an
    // empty text. The rows in t_user_info and t_syn_vcard_temp take statements of their own, which
    // accept the same list.
    return IsSqlNumberList(pidList) ? Format("delete from t_user where PID in (%s)", {pidList})
                                    : QString();
}

QString TMySqlText::DeleteUserInfos(const QString& pidList) const
{
    return IsSqlNumberList(pidList) ? Format("delete from t_user_info where PID in (%s)", {pidList})
                                    : QString();
}

QString TMySqlText::DeleteUserVCards(const QString& pidList) const
{
    return IsSqlNumberList(pidList)
        ? Format("delete from t_syn_vcard_temp where PID in (%s)", {pidList})
        : QString();
}

QString TMySqlText::InsertTempDeletedUser(const QString& pid, const QString& jid) const
{
    return Format("insert into t_temp_deluser (PID, JID) values (%s, %s)",
                  {QuotedStr(pid), QuotedStr(jid)});
}

QString TMySqlText::MoveUsersToDepartment(const QString& pidList, const QString& departmentId,
                                          const QString& mapping) const
{
    if (!IsSqlNumberList(pidList))
        return QString();
    // ID and mapping must change together: the joins find a user's department by DepartmentID,
    // while the department filters and counts go by DepartmentMapping.
    return Format("update t_user set DepartmentID = %s, DepartmentMapping = %s where PID in (%s)",
                  {QuotedStr(departmentId), QuotedStr(mapping), pidList});
}

QString TMySqlText::SetUsersDepartment(const QString& pidList, const QString& departmentId,
                                       const QString& mapping) const
{
    return MoveUsersToDepartment(pidList, departmentId, mapping);
}

QString TMySqlText::UpdateUser(const TEditUser& user, const QString& departmentMapping) const
{
    if (!IsSqlNumber(user.PID))
        return QString();
    // Password and IMPassword get the same value, so the two stay equal. The mapping comes from
    // the argument and not from the record's DeptMapping, so the caller has to pass the one that
    // belongs to DeptID. LoginName and JID are left as they are.
    return Format(
        "update t_user set UserName = %s, DepartmentID = %s, DepartmentMapping = %s, "
        "Password = %s, IMPassword = %s, IsAdmin = %s where PID = %s",
        {QuotedStr(user.UserName), QuotedStr(user.DeptID), QuotedStr(departmentMapping),
         QuotedStr(user.Password), QuotedStr(user.Password), Num(user.IsAdmin), user.PID});
}

QString TMySqlText::UpdateUserInfo(const TEditUser& user) const
{
    // The eighteen values are matched by position only, so a new column needs its value at the
    // same place in the list; a swap of two would still compile and run. The statement changes an
    // existing row and adds none.
    return Format(
        "update t_user_info set NickName = %s, Title = %s, Country = %s, Province = %s, "
        "City = %s, District = %s, Addr = %s, TelAreaCode = %s, Tel = %s, TelExt = %s, "
        "Mobile = %s, FaxAreaCode = %s, Fax = %s, FaxExt = %s, Email = %s, BirthDay = %s, "
        "Memo = %s where PID = %s",
        {QuotedStr(user.NickName), QuotedStr(user.Title), QuotedStr(user.Country),
         QuotedStr(user.Province), QuotedStr(user.City), QuotedStr(user.District),
         QuotedStr(user.Addr), QuotedStr(user.TelAreaCode), QuotedStr(user.Tel),
         QuotedStr(user.TelExt), QuotedStr(user.Mobile), QuotedStr(user.FaxAreaCode),
         QuotedStr(user.Fax), QuotedStr(user.FaxExt), QuotedStr(user.Email),
         QuotedStr(user.BirthDay), QuotedStr(user.Memo), QuotedStr(user.PID)});
}

QString TMySqlText::UpdateVCardOwner(const QString& pid, const QString& ownerJid) const
{
    if (!IsSqlNumber(pid))
        return QString();
    return Format("update t_syn_vcard_temp set owner_jid = %s where PID = %s",
                  {QuotedStr(ownerJid), pid});
}

QString TMySqlText::InsertUser(const TEditUser& user, const QString& departmentMapping) const
{
    // PID is not among the columns, so the caller has to find it out after the insert, for
    // instance with SelectUserPIDByLoginName, before InsertUserInfo and InsertVCard can be built.
    // As in UpdateUser, one password fills both password columns.
    return Format(
        "insert into t_user (AccountID, LoginName, Password, IsAdmin, DepartmentID, "
        "DepartmentMapping, UserName, JID, IMPassword, CreateDate) "
        "values (%s, %s, %s, %s, %s, %s, %s, %s, %s, now())",
        {QuotedStr(user.AccountID), QuotedStr(user.LoginName), QuotedStr(user.Password),
         Num(user.IsAdmin), QuotedStr(user.DeptID), QuotedStr(departmentMapping),
         QuotedStr(user.UserName), QuotedStr(user.JID), QuotedStr(user.Password)});
}

QString TMySqlText::InsertUserInfo(const TEditUser& user) const
{
    // Sets only the fields listed here; the address, fax, birthday and memo fields are written by
    // UpdateUserInfo, which needs this row to exist.
    return Format(
        "insert into t_user_info (PID, AccountID, Title, Tel, Mobile, Email, NickName) "
        "values (%s, %s, %s, %s, %s, %s, %s)",
        {QuotedStr(user.PID), QuotedStr(user.AccountID), QuotedStr(user.Title), QuotedStr(user.Tel),
         QuotedStr(user.Mobile), QuotedStr(user.Email), QuotedStr(user.NickName)});
}

QString TMySqlText::InsertVCard(const QString& pid, const QString& ownerJid) const
{
    return Format("insert into t_syn_vcard_temp (PID, owner_jid) values (%s, %s)",
                  {QuotedStr(pid), QuotedStr(ownerJid)});
}

QString TMySqlText::SelectUserPIDByLoginName(const QString& accountId,
                                             const QString& loginName) const
{
    return Format("select PID from t_user where AccountID = %s and LoginName = %s",
                  {QuotedStr(accountId), QuotedStr(loginName)});
}

QString TMySqlText::SelectUserPIDByUserName(const QString& accountId, const QString& userName) const
{
    return Format("select PID from t_user where AccountID = %s and UserName = %s",
                  {QuotedStr(accountId), QuotedStr(userName)});
}

QString TMySqlText::SelectOtherUserByEmail(const QString& accountId, const QString& email,
                                           const QString& pid) const
{
    // Leaves out the user's own row, so that saving a user with an unchanged address does not
    // count as a duplicate. SelectUserByEmail serves where there is no PID to exclude.
    return Format("select PID from t_user_info where AccountID = %s and Email = %s and PID <> %s",
                  {QuotedStr(accountId), QuotedStr(email), QuotedStr(pid)});
}

QString TMySqlText::SelectUserByEmail(const QString& accountId, const QString& email) const
{
    return Format("select PID from t_user_info where AccountID = %s and Email = %s",
                  {QuotedStr(accountId), QuotedStr(email)});
}

QString TMySqlText::SelectUserDetail(const QString& pid) const
{
    // An empty PID is let through and replaced by '' below, which keeps the statement valid; other
    // text that is no number gives an empty statement.
    if (!pid.isEmpty() && !IsSqlNumber(pid))
        return QString();
    // The column names and aliases are those ReadEditUser looks up. Dropping or renaming one, such
    // as DeptID or DepartmentPath, makes that reader throw ESqlFieldError.
    return Format(
        "SELECT a.PID, a.JID, a.AccountID, a.UserName, a.LoginName, a.Password, b.NickName,"
        "Getfulldepartment(c.AccountID,c.ID,c.Mapping) AS DepartmentPath, a.IsAdmin, "
        "a.superadmin,b.Tel, b.Fax, b.Mobile, b.Email, b.Country, b.City, b.District, b.Addr, "
        "b.Memo, b.TelAreaCode, b.TelExt, b.FaxAreaCode, b.FaxExt, b.BirthDay, b.Title, "
        "b.Province, c.ID as DeptID, c.Mapping as DeptMapping, c.Name as DeptName "
            + QString(kUserJoins) + "WHERE a.PID = %s",
        {pid.isEmpty() ? QString("''") : pid});
}

QString TMySqlText::CheckLoginPassword(const QString& pid, const QString& password) const
{
    // The password is compared exactly as passed, so it must have the form the table holds, for
    // example the md5 text once HashAllPasswords has run. A returned row means a match.
    return "select PID from t_user where PID = " + QuotedStr(pid)
        + " and Password = " + QuotedStr(password);
}

QString TMySqlText::SelectSuperAdminFlag(const QString& pid) const
{
    return "select superadmin from t_user where PID = " + QuotedStr(pid);
}

QString TMySqlText::SelectDepartmentPath(const QString& accountId, const QString& id,
                                         const QString& mapping) const
{
    return Format("select Getfulldepartment(%s , %s, %s) as DeptPath",
                  {QuotedStr(accountId), QuotedStr(id), QuotedStr(mapping)});
}

QString TMySqlText::SelectEnterpriseDomain(const QString& accountId) const
{
    if (!IsSqlNumber(accountId))
        return QString();
    return Format("select Domain from t_enterprise where AccountID = %s", {accountId});
}

QString TMySqlText::SelectUserByLoginName(const QString& loginName) const
{
    // Searches across all enterprises. The limit keeps the result to one row at most, which
    // ReadPIDAndAccountID requires before it fills its two values.
    return "select AccountID, PID from t_user where LoginName = " + QuotedStr(loginName)
        + " limit 1";
}

QString TMySqlText::SelectEnterpriseUsers(const QString& accountId) const
{
    return Format(
        "select a.PID, a.JID, a.UserName, c.Name as DeptName from t_user a "
        "left join t_enterprise_dept c on a.AccountID = c.AccountID and a.DepartmentID = c.ID "
        "where a.AccountID = %s and a.IsDelete = 0",
        {QuotedStr(accountId)});
}

QString TMySqlText::SelectProvinces() const
{
    return "select * from t_province";
}

QString TMySqlText::SelectCities() const
{
    return "select * from t_city";
}

QString TMySqlText::SelectAreas() const
{
    return "select * from t_area";
}

QString TMySqlText::SelectIndustries() const
{
    return "select * from t_industry";
}

QString TMySqlText::SelectSubIndustries() const
{
    return "select * from t_subindustry";
}

QString TMySqlText::SelectUserExportList(const QString& accountId, const QString& mapping) const
{
    // concat_ws leaves out NULL parts together with their separator but keeps empty ones: A, NULL
    // and B give A-B, while A, an empty text and B give A--B.
    QString sql = Format(
        "select a.UserName, b.NickName, a.LoginName, c.Name as DeptName, b.Title, b.Tel, "
        "b.Mobile, b.Fax, b.Email, b.BirthDay, "
        "concat_ws('-', b.Province, b.City, b.District) as Area, b.Addr, "
        "if(a.IsAdmin = 1, '是', '否') as IsAdmin, b.Memo "
            + QString(kUserJoins) + "where a.AccountID = %s and a.IsDelete = 0 ",
        {QuotedStr(accountId)});
    if (!mapping.isEmpty())
        sql += Format("and a.DepartmentMapping like %s", {PrefixPattern(mapping)});
    return sql;
}

QString TMySqlText::SelectEnterpriseInfo(const QString& accountId) const
{
    // The column names have to stay as ReadEntInfo asks for them, LawOnwer included. The left join
    // still returns an enterprise without an information row; its t2 columns are then NULL and
    // read as empty text.
    return Format(
        "select t1.AccountID, t1.AccountName, t1.AccountNameExt, t1.HomeUrl, t1.Industry, "
        "t1.SubIndustry, t1.Domain,t1.CreateDate, t2.memo, t1.EnterpriseId, t2.Province, "
        "t2.City, t2.District, t2.Addr, t2.LawOnwer, t2.Email, t2.QQ, t2.Tel, "
        "t1.DomainBeChange from t_enterprise t1 left join t_enterprise_info t2 on "
        "t1.AccountID = t2.AccountID where t1.AccountID = %s",
        {QuotedStr(accountId)});
}

QString TMySqlText::SelectEnterpriseId(const QString& accountId) const
{
    return "select EnterpriseId from t_enterprise where AccountID = " + QuotedStr(accountId);
}

QString TMySqlText::UpdateEnterpriseHost(const QString& host) const
{
    // There is no where clause: the host is written to every enterprise row.
    return Format("update t_enterprise set Host = %s", {QuotedStr(host)});
}

QString TMySqlText::UpdateEnterprise(const QString& accountId, const TEntInfo& info) const
{
    // EnterpriseId goes in without quotes. A record whose EnterpriseId is empty therefore yields
    // no statement at all; UpdateEnterpriseIndustry does not use that field.
    if (!IsSqlNumber(info.EnterpriseId))
        return QString();
    // The same protection as QuotedStr in two steps, with a quote written as \' instead of ''.
    // EscapeSqlQuote has to be the inner call, or it would escape the outer quotes as well.
    const auto escaped = [](const QString& v) { return QuoteSqlText(EscapeSqlQuote(v)); };
    return Format(
        "update t_enterprise set AccountName = %s, AccountNameExt = %s, HomeUrl = %s, "
        "Industry = %s,SubIndustry = %s, CreateDate = %s, OrganizeVersion = "
        "OrganizeVersion + 1,EnterpriseId = %s  where AccountID = %s",
        {escaped(info.AccountName), escaped(info.AccountNameExt), escaped(info.HomeUrl),
         QuotedStr(info.Industry), QuotedStr(info.SubIndustry), MidnightOf(info.CreateDate),
         info.EnterpriseId, QuotedStr(accountId)});
}

QString TMySqlText::UpdateEnterpriseInfo(const QString& accountId, const TEntInfo& info) const
{
    const auto escaped = [](const QString& v) { return QuoteSqlText(EscapeSqlQuote(v)); };
    // Changes nothing when the enterprise has no information row, so the row from
    // InsertEnterpriseInfoRow has to be there first.
    return Format(
        "update t_enterprise_info set LawOnwer = %s, Tel = %s, Province = %s,city = %s, "
        "District = %s, Addr = %s, Email = %s, QQ = %s, memo = %s where AccountID = %s",
        {escaped(info.LawOnwer), escaped(info.Tel), escaped(info.Province), escaped(info.City),
         escaped(info.District), escaped(info.Addr), escaped(info.Email), escaped(info.QQ),
         escaped(info.memo), QuotedStr(accountId)});
}

QString TMySqlText::UpdateEnterpriseIndustry(const QString& accountId, const TEntInfo& info) const
{
    // Raises OrganizeVersion by one inside the statement, as UpdateEnterprise and
    // UpdateEnterpriseName do, so no earlier read of the counter is needed.
    return Format(
        "update t_enterprise set Industry = %s, SubIndustry = %s, CreateDate = %s, "
        "OrganizeVersion = OrganizeVersion + 1 where AccountID = %s",
        {QuotedStr(info.Industry), QuotedStr(info.SubIndustry), MidnightOf(info.CreateDate),
         QuotedStr(accountId)});
}

QString TMySqlText::SelectSubDepartments(const QString& accountId, const QString& mapping) const
{
    // The added comma restricts the match to departments below the given one: mapping 1,5 gives
    // '1,5,%', which finds 1,5,9 but neither 1,5 itself nor 1,50.
    return Format("select ID from t_enterprise_dept where AccountID = %s and Mapping like %s",
                  {QuotedStr(accountId), PrefixPattern(mapping + ',')});
}

QString TMySqlText::SelectOnlineUsers(const QString& accountId) const
{
    // UserStatus can be a constant because the inner select has already kept only users with an
    // online row of status 1.
    return Format("SELECT a.PID, a.AccountID, a.UserName, b.title, a.logindate,"
                  "Getfulldepartment(c.AccountID,c.ID,c.Mapping) AS DepartmentPath, '在线' as "
                  "UserStatus " + QString(kUserJoins)
                      + "WHERE (a.AccountID = %s)and(a.IsDelete = 0)and(a.jid in (select jid from "
                        "t_user_online where status = 1))",
                  {QuotedStr(accountId)});
}

QString TMySqlText::CountUsers(const QString& accountId) const
{
    return Format("select Count(1) from t_user where AccountID = %s and IsDelete = 0",
                  {QuotedStr(accountId)});
}

QString TMySqlText::SelectUsersByJIDs(const QString& accountId, const QString& jidList) const
{
    QString sql =
        Format("select PID, UserName, JID from t_user where AccountID = %s and IsDelete = 0",
               {QuotedStr(accountId)});
    // An empty list means no restriction and returns all undeleted users of the account, whereas a
    // malformed list gives an empty text. The two cases must not be merged.
    if (jidList.isEmpty())
        return sql;
    if (!IsQuotedJidList(jidList))
        return QString();
    // Only the column is lowered, so the caller should pass the JIDs in lower case.
    return sql + Format(" and Lower(JID) in(%s)", {jidList});
}

// ---- File cabinets, channels and domain changes (no caller in the console) ---

QString TMySqlText::SelectFileArkConfig(const QString& accountId) const
{
    return "select * from t_fa_filearkconfigtable where AccountID = " + QuotedStr(accountId);
}

QString TMySqlText::InsertFileArkConfig(const TFileArkRcd& f) const
{
    // Ten columns take eight values: the two used sizes start at a literal 0, in the seventh and
    // the last place.
    return Format(
        "insert into t_fa_filearkconfigtable (AccountID, Domain, TotalFileArkSize, "
        "DomainFileArkSize, PersonFileArkSize, EachPersonFileArkSize, UsedPersonFileArkSize, "
        "ConferenceFileArkSize, EachConferenceFileArkSize, UsedConferenceFileArkSize) "
        "values (%s, %s, %s, %s, %s, %s, 0, %s, %s, 0)",
        {QuotedStr(f.AccountID), QuotedStr(f.Domain), Num(f.TotalFileArkSize),
         Num(f.DomainFileArkSize), Num(f.PersonFileArkSize), Num(f.EachPersonFileArkSize),
         Num(f.ConferenceFileArkSize), Num(f.EachConferenceFileArkSize)});
}

QString TMySqlText::CountPersonalFileArks(const QString& accountId) const
{
    // Matching the owner against user JIDs leaves out the cabinets of rooms, which
    // CountRoomFileArks finds by their domain.
    return Format(
        "select Count(1) from t_fa_filearkinfotable f, t_user u "
        "where f.OwnerID = u.JID and u.AccountID = %s",
        {QuotedStr(accountId)});
}

QString TMySqlText::CountRoomFileArks(const QString& domain) const
{
    // The first % is a wildcard for the room name, so only the domain goes through LikeText. For
    // the domain d the pattern is '%@conference.d'.
    return Format("select Count(1) from t_fa_filearkinfotable where OwnerID like %s",
                  {QuotedStr("%@conference." + LikeText(domain))});
}

QString TMySqlText::SelectPersonalFileArkUsage(const QString& accountId, int kilobytes) const
{
    // The limit comes in kilobytes while the table is compared in bytes: 100 keeps owners above
    // 102400 bytes. The returned UsedSize is divided by 1024 and so is in kilobytes again.
    return Format(
        "select f.OwnerID, f.UsedSize / 1024 as UsedSize from t_fa_filearkinfotable f, t_user u "
        "where f.OwnerID = u.JID and u.AccountID = %s and f.UsedSize > %s * 1024",
        {QuotedStr(accountId), Num(kilobytes)});
}

QString TMySqlText::SelectRoomFileArkUsage(const QString& domain, int kilobytes) const
{
    return Format(
        "select OwnerID, UsedSize / 1024 as UsedSize from t_fa_filearkinfotable "
        "where OwnerID like %s and UsedSize > %s * 1024",
        {QuotedStr("%@conference." + LikeText(domain)), Num(kilobytes)});
}

QString TMySqlText::SetPersonalFileArkSize(const QString& accountId, int kilobytes) const
{
    // The server multiplies, not the console, so a large size cannot overflow int here: 3000000 KB
    // would be 3072000000 bytes.
    return Format(
        "update t_fa_filearkinfotable f, t_user u set f.Totalsize = %s * 1024 "
        "where f.OwnerID = u.JID and u.AccountID = %s",
        {Num(kilobytes), QuotedStr(accountId)});
}

QString TMySqlText::UpdateFileArkQuotas(const QString& accountId, int personCount,
                                        int personKilobytes, int roomCount, int roomKilobytes) const
{
    // The used sizes are what all cabinets reserve together, not what is stored in them. Ten
    // persons at 2048 KB give 10 * 2048 * 1024 = 20971520 bytes, with 2097152 bytes as the size
    // for each. Each size in kilobytes is passed twice, once for the total and once for the single
    // cabinet.
    return Format(
        "update t_fa_filearkconfigtable set UsedPersonFileArkSize = %s * %s * 1024, "
        "EachPersonFileArkSize = %s * 1024, UsedConferenceFileArkSize = %s * %s * 1024, "
        "EachConferenceFileArkSize = %s * 1024 where AccountID = %s",
        {Num(personCount), Num(personKilobytes), Num(personKilobytes), Num(roomCount),
         Num(roomKilobytes), Num(roomKilobytes), QuotedStr(accountId)});
}

QString TMySqlText::SetRoomFileArkSize(const QString& domain, int kilobytes) const
{
    return Format("update t_fa_filearkinfotable set Totalsize = %s * 1024 where OwnerID like %s",
                  {Num(kilobytes), QuotedStr("%@conference." + LikeText(domain))});
}

QString TMySqlText::SelectUserFileArkSize(const QString& pid) const
{
    return Format(
        "select f.Totalsize from t_fa_filearkinfotable f, t_user u "
        "where f.OwnerID = u.JID and u.PID = %s limit 1",
        {QuotedStr(pid)});
}

QString TMySqlText::SelectUserProducts(const QString& pid, const QString& orderType) const
{
    return Format(
        "select s.ProductID from t_user_assoc_channels a, t_supplier_channels s, t_product p "
        "where a.ChannelID = s.ID and s.ProductID = p.ProductID and a.PID = %s "
        "and a.OrderTypeID = %s",
        {QuotedStr(pid), QuotedStr(orderType)});
}

QString TMySqlText::CountFileArksOfOwner(const QString& ownerId) const
{
    return "select Count(1) from t_fa_filearkinfotable where OwnerID = " + QuotedStr(ownerId);
}

QString TMySqlText::SelectFreeFileArk() const
{
    return "select ID from t_fa_filearkinfotable where OwnerID is null and status = 0 limit 1";
}

QString TMySqlText::IncreaseUsedPersonalFileArk(const QString& accountId) const
{
    // Adds the size of one person's cabinet, as the row itself holds it;
    // DecreaseUsedPersonalFileArk takes the same amount off. The pair balances only while
    // EachPersonFileArkSize stays the same between the two.
    return "update t_fa_filearkconfigtable set UsedPersonFileArkSize = UsedPersonFileArkSize + "
           "EachPersonFileArkSize where AccountID = "
        + QuotedStr(accountId);
}

QString TMySqlText::AssignFileArk(const QString& id, const QString& ownerId, int totalSize) const
{
    // Joined by hand and not with Format, because the "%s" in the date format, which stands for
    // seconds, would be taken as a placeholder. The total size is stored as given, without the
    // factor 1024 that the methods taking kilobytes apply.
    return "update t_fa_filearkinfotable set OwnerID = " + QuotedStr(ownerId)
        + ", CreaterId = " + QuotedStr(ownerId)
        + ", Createdate = date_format(now(), '%Y-%m-%d %H:%i:%s'), Totalsize = " + Num(totalSize)
        + " where ID = " + QuotedStr(id);
}

QString TMySqlText::DecreaseUsedPersonalFileArk(const QString& accountId) const
{
    return "update t_fa_filearkconfigtable set UsedPersonFileArkSize = UsedPersonFileArkSize - "
           "EachPersonFileArkSize where AccountID = "
        + QuotedStr(accountId);
}

QString TMySqlText::ReleaseFileArk(const QString& ownerId) const
{
    return "update t_fa_filearkinfotable set OwnerID = NULL, CreaterID = NULL, TotalSize = 0, "
           "status = 1 where OwnerID = "
        + QuotedStr(ownerId);
}

QString TMySqlText::SelectFileArkOrderType() const
{
    return "select ID from t_product_ordertype where Lower(TypeName) = 'fileark'";
}

QString TMySqlText::SelectSupplierChannel(const QString& accountId, const QString& orderType) const
{
    return Format("select ID from t_supplier_channels where AccountID = %s and OrderType = %s",
                  {QuotedStr(accountId), QuotedStr(orderType)});
}

QString TMySqlText::InsertUserChannel(const QString& pid, const QString& accountId,
                                      const QString& orderTypeId, const QString& channelId) const
{
    return Format(
        "insert into t_user_assoc_channels (PID, AccountID, OrderTypeID, ChannelID) "
        "values (%s, %s, %s, %s)",
        {QuotedStr(pid), QuotedStr(accountId), QuotedStr(orderTypeId), QuotedStr(channelId)});
}

QString TMySqlText::DeleteUserChannel(const QString& accountId, const QString& pid,
                                      const QString& orderTypeId) const
{
    return Format(
        "delete from t_user_assoc_channels where AccountID = %s and PID = %s and OrderTypeID = %s",
        {QuotedStr(accountId), QuotedStr(pid), QuotedStr(orderTypeId)});
}

QString TMySqlText::UpdateEnterpriseDomain(const QString& accountId, const QString& domain) const
{
    // Marks the enterprise as changed through DomainBeChange but touches no JID. Those are
    // rewritten table by table with the Rewrite statements below, and the copies of the domain in
    // two other tables have their own updates.
    return Format("update t_enterprise set Domain = %s, DomainBeChange = 1 where AccountID = %s",
                  {QuotedStr(domain), QuotedStr(accountId)});
}

QString TMySqlText::UpdateFileArkConfigDomain(const QString& accountId, const QString& domain) const
{
    return Format("update t_fa_filearkconfigtable set Domain = %s where AccountID = %s",
                  {QuotedStr(domain), QuotedStr(accountId)});
}

QString TMySqlText::UpdateEnterpriseCopyDomain(const QString& accountId,
                                               const QString& domain) const
{
    return Format("update t_enterprise_copy set Domain = %s where AccountID = %s",
                  {QuotedStr(domain), QuotedStr(accountId)});
}

QString TMySqlText::RewriteVCardDomain(const QString& oldDomain, const QString& newDomain) const
{
    return RewriteDomain("t_syn_vcard_temp", "owner_jid", oldDomain, newDomain);
}

QString TMySqlText::RewriteUserDomain(const QString& oldDomain, const QString& newDomain) const
{
    return RewriteDomain("t_user", "JID", oldDomain, newDomain);
}

QString TMySqlText::RewriteOnlineDomain(const QString& oldDomain, const QString& newDomain) const
{
    return RewriteDomain("t_user_online", "JID", oldDomain, newDomain);
}

QString TMySqlText::RewriteFileArkOwner(const QString& oldOwner, const QString& newOwner) const
{
    // Matches one complete owner id, not a domain, so it is needed once per owner.
    return Format(
        "update t_fa_filearkinfotable set OwnerID = %s, CreaterId = %s where OwnerID = %s",
        {QuotedStr(newOwner), QuotedStr(newOwner), QuotedStr(oldOwner)});
}

QString TMySqlText::RewritePrivateDomain(const QString& oldDomain, const QString& newDomain) const
{
    return RewriteDomain("t_syn_private", "owner_jid", oldDomain, newDomain);
}

// ---- Keep-alive and guide rows ----------------------------------------------

QString TMySqlText::PingOrgDatabase() const
{
    // The table name carries no database, so orb5 has to be the current one when this runs.
    return "select AccountID from t_enterprise LIMIT 1";
}

QString TMySqlText::PingConferenceDatabase() const
{
    return "select id from t_conference_rooms limit 1";
}

QString TMySqlText::SelectOrgGuide() const
{
    return SelectGuide("OrgMgr");
}

QString TMySqlText::InsertOrgGuide(int guideIndex) const
{
    return InsertGuide("OrgMgr", guideIndex);
}

QString TMySqlText::UpdateOrgGuide(int guideIndex) const
{
    return UpdateGuide("OrgMgr", guideIndex);
}

// ---- Conference database (quillondb) ----------------------------------------

QString TMySqlText::SelectConferenceRooms(const QString& domain, const QString& filter) const
{
    // Both databases are named in the join, so it does not depend on which one is current. The
    // left join keeps rooms whose owner is no longer in t_user, with UserName NULL. The text ends
    // in a blank for the filter that may follow.
    QString sql = Format(
        "SELECT t.id, RoomID, roomname, OWNER, FROM_UNIXTIME(add_time) AS aTime,"
        "FROM_UNIXTIME(Last_time) AS lTime,a.`UserName` FROM  `quillondb`.t_conference_info "
        "t LEFT JOIN `orb5`.t_user a ON t.`owner`=a.`JID` WHERE RoomID LIKE %s AND "
        "persistant <> 2 ",
        {QuotedStr('%' + LikeText(domain))});
    if (filter.isEmpty())
        return sql;
    // Looks for the filter in the room name, or in the part of the owner's JID before the domain:
    // filter li and domain d give '%li%' and '%li%@d'. The brackets keep the "or" inside the
    // domain restriction.
    return sql
        + Format("and(roomname like %s or owner like %s)",
                 {QuotedStr('%' + LikeText(filter) + '%'),
                  QuotedStr('%' + LikeText(filter) + "%@" + LikeText(domain))});
}

QString TMySqlText::SelectConferenceRoles(const QString& roomId) const
{
    return Format("select roomid, userid, role from t_conference_roles where roomid = %s",
                  {QuotedStr(roomId)});
}

QString TMySqlText::SelectConferenceRoom(const QString& roomId) const
{
    return Format("select RoomID from t_conference_info where RoomID = %s", {QuotedStr(roomId)});
}

QString TMySqlText::RewriteConferenceDomain(const QString& oldDomain,
                                            const QString& newDomain) const
{
    return RewriteRoomDomain("t_conference_info", "owner", oldDomain, newDomain);
}

QString TMySqlText::RewriteConferenceRolesDomain(const QString& oldDomain,
                                                 const QString& newDomain) const
{
    return RewriteRoomDomain("t_conference_roles", "userid", oldDomain, newDomain);
}

QString TMySqlText::RewriteConferenceArea(const QString& oldArea, const QString& newArea) const
{
    return Format("update t_conference_rooms set ent_area = %s where ent_area = %s",
                  {QuotedStr(newArea), QuotedStr(oldArea)});
}

QString TMySqlText::SelectEnterpriseByName(const QString& accountId,
                                           const QString& accountName) const
{
    return Format("select AccountName from t_enterprise where AccountID = %s and AccountName = %s",
                  {QuotedStr(accountId), QuotedStr(accountName)});
}

QString TMySqlText::UpdateEnterpriseName(const QString& accountId, const QString& accountName) const
{
    // Raises OrganizeVersion together with the name; UpdateEnterpriseNames, which writes both
    // names, leaves the counter alone.
    return Format(
        "update t_enterprise set AccountName = %s, OrganizeVersion = OrganizeVersion + 1 "
        "where AccountID = %s",
        {QuotedStr(accountName), QuotedStr(accountId)});
}

QString TMySqlText::DeleteConferenceRoom(const QString& roomId) const
{
    // Removes the room row only; its member rows are removed by DeleteConferenceRoles with the
    // same id.
    return "delete from t_conference_info where roomid = " + QuotedStr(roomId);
}

QString TMySqlText::DeleteConferenceRoles(const QString& roomId) const
{
    return "delete from t_conference_roles where roomid = " + QuotedStr(roomId);
}

QString TMySqlText::SelectConferenceOwner(const QString& roomId) const
{
    return "select owner from t_conference_info where roomid = " + QuotedStr(roomId);
}

QString TMySqlText::UpdateConferenceOwner(const QString& roomId, const QString& owner) const
{
    // Changes the owner column alone. Role rows of the former and the new owner stay as they are
    // and have statements of their own.
    return "update t_conference_info set owner = " + QuotedStr(owner)
        + " where roomid = " + QuotedStr(roomId);
}

QString TMySqlText::DeleteConferenceRole(const QString& roomId, const QString& userId) const
{
    return "delete from t_conference_roles where roomid = " + QuotedStr(roomId)
        + " and userid = " + QuotedStr(userId);
}

QString TMySqlText::InsertConferenceRole(const QString& roomId, const QString& userId) const
{
    return Format("insert into t_conference_roles (roomid, userid, role) values (%s, %s, %s)",
                  {QuotedStr(roomId), QuotedStr(userId), QuotedStr("1")});
}

QString TMySqlText::UpdateEnterpriseNames(const QString& accountId, const QString& accountName,
                                          const QString& accountNameExt) const
{
    return Format(
        "update t_enterprise set AccountName = %s, AccountNameExt = %s where AccountID = %s",
        {QuotedStr(accountName), QuotedStr(accountNameExt), QuotedStr(accountId)});
}

// ---- Passwords --------------------------------------------------------------

QString TMySqlText::CheckUserPassword(const QString& pid, const QString& password) const
{
    // The result is one row when the password matches and none otherwise, so a reader such as
    // GetRecordCount is enough to decide.
    return Format("select PID from t_user where PID = %s and Password = %s",
                  {QuotedStr(pid), QuotedStr(password)});
}

QString TMySqlText::UpdateUserPassword(const QString& pid, const QString& password) const
{
    // Writes both password columns so that they stay equal. The value is stored as passed, so any
    // hashing has to be done before the call.
    return Format("UPDATE t_user\tSET Password = %s, IMPassword = %s where PID = %s",
                  {QuotedStr(password), QuotedStr(password), QuotedStr(pid)});
}

// ---- SMS database (smsdb) ---------------------------------------------------

QString TMySqlText::SelectSmsParam1() const
{
    return "select paramvalue from t_smsparam where paramkey = " + QuotedStr("Param1");
}

QString TMySqlText::SelectSmsParam(const QString& key) const
{
    return Format("select paramvalue from t_smsparam where paramkey = %s", {QuotedStr(key)});
}

QString TMySqlText::UpdateSmsParam(const QString& key, const QString& value) const
{
    // Changes an existing key only; for an unknown key the statement runs without error and alters
    // no row.
    return Format("update t_smsparam set Paramvalue = %s where paramkey = %s",
                  {QuotedStr(value), QuotedStr(key)});
}

// ---- Password mode ----------------------------------------------------------

QString TMySqlText::SelectPwdTypeGuide() const
{
    return SelectGuide("PwdType");
}

QString TMySqlText::ResetAllPasswords() const
{
    const QString admin = QuotedStr(AdminDefaultLoginName);
    const QString adminPassword = QuotedStr(AdminDefaultPassword);
    const QString userPassword = QuotedStr(UserDefaultPassword);
    // Applies to all users of all enterprises, as there is no where clause. Rows with the
    // administrator's login name get the administrator default, the rest the user default. The
    // three values are passed twice, in the same order, so both password columns end up equal.
    return Format(
        "update t_user set password = (case when loginname = %s then %s else %s end),"
        "IMPassword = (case when loginname = %s then %s else %s end)",
        {admin, adminPassword, userPassword, admin, adminPassword, userPassword});
}

QString TMySqlText::HashAllPasswords() const
{
    // Hashes whatever is stored, so the columns must hold plain passwords when it runs, as they do
    // after ResetAllPasswords. A second run would hash the hashes, and no check against md5 of the
    // password would match any more.
    return "update t_user set password = md5(password),IMPassword = md5(IMPassword)";
}

QString TMySqlText::InsertPwdTypeGuide() const
{
    // The index is fixed at 1 here and in UpdatePwdTypeGuide; DeletePwdTypeGuide removes the row
    // altogether.
    return InsertGuide("PwdType", 1);
}

QString TMySqlText::UpdatePwdTypeGuide() const
{
    return UpdateGuide("PwdType", 1);
}

QString TMySqlText::DeletePwdTypeGuide() const
{
    return "delete from t_guidemodule where GuideModuleName = " + QuotedStr("PwdType");
}

// ---- Enterprise information row --------------------------------------------

// An empty information row for an enterprise that exists and has none yet, so
// that the update of its fields has a row to change.
QString TMySqlText::InsertEnterpriseInfoRow(const QString& accountId) const
{
    // The account id is quoted twice, once to find the enterprise and once to look for an existing
    // row. For an unknown account the inner select returns nothing and nothing is inserted; the
    // first run for a known one without a row adds one row and a second run adds none.
    return Format(
        "insert into t_enterprise_info (AccountID) select AccountID from t_enterprise "
        "where AccountID = %s and not exists "
        "(select 1 from t_enterprise_info where AccountID = %s)",
        {QuotedStr(accountId), QuotedStr(accountId)});
}
