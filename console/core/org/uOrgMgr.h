// Organisation data that the pages read but never edit: the five lookup lists of
// the enterprise form (provinces, cities, districts, industries, sub-industries),
// read from orb5 once per console run and kept in memory, one user by PID and the
// enterprise's domain. Database failures never leave the manager: they give false
// or an empty result.
#pragma once

#include "uShareTypes.h"

#include <QList>
#include <QString>

#include <optional>

// One row of a lookup list: its id, its own code (ProvinceID, cityID, ...), its
// name, and the code of the row it belongs to (cities, districts, sub-industries).
struct TLookupRow {
    int ID = 0;
    int Code = 0;
    QString Name;
    int FatherID = 0;
};

// A lookup list: empty (closed) until a load found rows. Rows lie in the reverse
// order of the query, as each one is inserted before the one inserted last.
using TLookupSet = std::optional<QList<TLookupRow>>;

class TOrgMgr {
public:
    TLookupSet ProvinceSet, CitySet, AreaSet, IndustrySet, SubIndustrySet;

    // The five lists, once: nothing happens while the province list is loaded.
    void LoadLookups();
    // Each true when its list was filled.
    bool LoadProvinces();
    bool LoadCities();
    bool LoadAreas();
    bool LoadIndustries();
    bool LoadSubIndustries();

    // Names, each followed by CR LF; names match exactly, letter case included.
    QString GetProvinceNames() const;
    QString GetIndustryNames() const;
    QString GetCityNames(const QString& province) const;
    QString GetSubIndustryNames(const QString& industry) const;
    // The districts of the city of that name among the province's cities.
    QString GetAreaNames(const QString& province, const QString& city) const;

    // The user of the PID; left cleared when there is none or the database cannot
    // be reached.
    void LoadEditUser(const QString& pid, TEditUser& user);
    // False only when the database cannot be reached; empty values for no user.
    bool GetUserNames(const QString& pid, QString& userName, int& superAdmin, QString& loginName);
    // The enterprise's domain; empty unless exactly one enterprise has the id.
    QString GetEnterpriseDomain(const QString& accountId);

private:
    // False when the database cannot be reached.
    bool ReadUser(const QString& pid, TEditUser& user);
    bool LoadList(const QString& sql, const char* codeColumn, const char* nameColumn,
                  bool hasFather, TLookupSet& set);
};
