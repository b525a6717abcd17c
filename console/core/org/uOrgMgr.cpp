/*
 * Reads the lookup lists of the enterprise form into memory and answers the form's questions from
 * them, and fetches single users and the enterprise domain straight from the database. The five
 * loaders differ only in their SQL and column names and share LoadList. A dependent list is found
 * in two steps: the chosen name becomes a code, and the code selects the rows whose FatherID
 * equals it. The name getters never load anything, so LoadLookups has to run first or they give
 * empty text.
 */
#include "uOrgMgr.h"

#include "uDBFactory.h"
#include "uDatabases.h"
#include "uEntity.h"
#include "uSqlExecute.h"
#include "uSqlText.h"

#include <QDebug>

namespace {

// Names of a list's rows, each followed by CR LF; with a father code, only the
// rows that belong to it.
QString NamesOf(const TLookupSet& set, std::optional<int> father = std::nullopt)
{
    QString names;
    if (!set)
        return names;
    // With a father of 1, rows of fathers 1, 1 and 2 give the first two names; without a father
    // all three are listed.
    for (const TLookupRow& row : *set)
        if (!father || row.FatherID == *father)
            names += row.Name + "\r\n";
    return names;
}

// Code of the first row of that name (exact, letter case included), optionally
// among the rows of one father.
std::optional<int> CodeOf(const TLookupSet& set, const QString& name,
                          std::optional<int> father = std::nullopt)
{
    // An empty name is turned away at once, so a form with nothing selected cannot match a row
    // whose name is empty.
    if (!set || name.isEmpty())
        return std::nullopt;
    for (const TLookupRow& row : *set)
        if (row.Name == name && (!father || row.FatherID == *father))
            return row.Code;
    return std::nullopt;
}

// Text that is no number gives 0, as toInt does on failure.
int ToInt(const QString& text)
{
    return text.trimmed().toInt();
}

const TMySqlText& OrgText()
{
    return *RootDatabases()->OrgFactory()->SqlText;
}

}  // namespace

void TOrgMgr::LoadLookups()
{
    // The province list stands for all five. When its load fails it stays closed, so the next call
    // tries every list again; the single loaders ignore this test and always query.
    if (ProvinceSet)
        return;
    LoadProvinces();
    LoadCities();
    LoadAreas();
    LoadIndustries();
    LoadSubIndustries();
}

bool TOrgMgr::LoadList(const QString& sql, const char* codeColumn, const char* nameColumn,
                       bool hasFather, TLookupSet& set)
{
    TMySqlDBFac& fac = *RootDatabases()->OrgFactory();
    if (!fac.Connect())
        return false;
    fac.Execute->Query(sql);
    // Dropped only after the query has run, so a failed connection keeps the old list, while no
    // rows or a missing column leaves it closed.
    set.reset();
    // The order here fixes the indexes used below; the fourth value exists only for lists with a
    // father, hence the test before row[3] is read.
    QStringList columns{"id", codeColumn, nameColumn};
    if (hasFather)
        columns << "fatherID";
    try {
        const QList<QStringList> rows = RootDatabases()->Reader()->ReadRows(columns);
        if (rows.isEmpty())
            return false;
        set.emplace();
        // Query rows 1, 2, 3 are stored as 3, 2, 1. Names are listed in that order, and of two
        // rows with the same name CodeOf finds the one the query gave last.
        for (const QStringList& row : rows)
            set->prepend({ToInt(row[0]), ToInt(row[1]), row[2], hasFather ? ToInt(row[3]) : 0});
        return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "TOrgMgr list:" << e.what();
        return false;
    }
}

bool TOrgMgr::LoadProvinces()
{
    return LoadList(OrgText().SelectProvinces(), "provinceID", "province", false, ProvinceSet);
}

bool TOrgMgr::LoadCities()
{
    return LoadList(OrgText().SelectCities(), "cityID", "city", true, CitySet);
}

bool TOrgMgr::LoadAreas()
{
    return LoadList(OrgText().SelectAreas(), "areaID", "area", true, AreaSet);
}

bool TOrgMgr::LoadIndustries()
{
    return LoadList(OrgText().SelectIndustries(), "IndustryID", "Industry", false, IndustrySet);
}

bool TOrgMgr::LoadSubIndustries()
{
    return LoadList(OrgText().SelectSubIndustries(), "SubIndustryID", "SubIndustry", true,
                    SubIndustrySet);
}

QString TOrgMgr::GetProvinceNames() const
{
    return NamesOf(ProvinceSet);
}

QString TOrgMgr::GetIndustryNames() const
{
    return NamesOf(IndustrySet);
}

QString TOrgMgr::GetCityNames(const QString& province) const
{
    const std::optional<int> code = CodeOf(ProvinceSet, province);
    // An unknown province has to stop here: passing an absent code on to NamesOf would switch its
    // filter off and list every city.
    return code ? NamesOf(CitySet, code) : QString();
}

QString TOrgMgr::GetSubIndustryNames(const QString& industry) const
{
    const std::optional<int> code = CodeOf(IndustrySet, industry);
    return code ? NamesOf(SubIndustrySet, code) : QString();
}

QString TOrgMgr::GetAreaNames(const QString& province, const QString& city) const
{
    if (city.isEmpty())
        return QString();
    const std::optional<int> provinceCode = CodeOf(ProvinceSet, province);
    if (!provinceCode)
        return QString();
    // The province code narrows the search, so a city name that occurs in two provinces leads to
    // the districts of the right one.
    const std::optional<int> cityCode = CodeOf(CitySet, city, provinceCode);
    return cityCode ? NamesOf(AreaSet, cityCode) : QString();
}

bool TOrgMgr::ReadUser(const QString& pid, TEditUser& user)
{
    user = TEditUser{};
    TMySqlDBFac& fac = *RootDatabases()->OrgFactory();
    if (!fac.Connect())
        return false;
    fac.Execute->Query(fac.SqlText->SelectUserDetail(pid));
    try {
        RootDatabases()->Reader()->ReadEditUser(user);
    } catch (const std::exception& e) {
        qDebug().noquote() << "TOrgMgr user:" << e.what();
        // Throws away fields filled before the exception. The result is still true, because it
        // only tells whether the database was reached.
        user = TEditUser{};
    }
    return true;
}

void TOrgMgr::LoadEditUser(const QString& pid, TEditUser& user)
{
    ReadUser(pid, user);
}

bool TOrgMgr::GetUserNames(const QString& pid, QString& userName, int& superAdmin,
                           QString& loginName)
{
    TEditUser user;
    if (!ReadUser(pid, user))
        return false;
    // Written only after a successful connection; on false the caller's variables keep their
    // values, so LoadEnterpriseInfo starts them empty.
    userName = user.UserName;
    superAdmin = user.superadmin;
    loginName = user.LoginName;
    return true;
}

QString TOrgMgr::GetEnterpriseDomain(const QString& accountId)
{
    TMySqlDBFac& fac = *RootDatabases()->OrgFactory();
    if (!fac.Connect())
        return QString();
    // Stays empty when the connection worked but no single row was found, so the caller cannot
    // tell this from a failed connection.
    QString domain;
    fac.Execute->Query(fac.SqlText->SelectEnterpriseDomain(accountId));
    RootDatabases()->Reader()->GetField(0, domain);
    return domain;
}
