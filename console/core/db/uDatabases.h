// The suite's databases as the root object holds them, for the units below it: the
// connection factories of orb5, quillondb and smsdb, the reader of their shared
// query, the stored connection settings and a test of other settings.
// RootDatabases() answers the console's root object; null while there is none.
#pragma once

#include "uRootLink.h"

#include <QString>

class TConfigDB;
class TEntity;
class TMySqlDBFac;

class TDatabases {
public:
    virtual ~TDatabases() = default;

    // Each null while the root object has not made it or has freed it.
    virtual TMySqlDBFac* OrgFactory() const = 0;  // orb5
    virtual TMySqlDBFac* IMFactory() const = 0;   // quillondb
    virtual TMySqlDBFac* SMSFactory() const = 0;  // smsdb
    virtual TEntity* Reader() const = 0;
    // DBConfig.db as last loaded.
    virtual TConfigDB* DBSettings() const = 0;

    // Points the connection settings at DBConfig.db of the console folder and loads them.
    virtual void LoadDBConfig() = 0;
    // Loads the settings, gives them to the three factories, then disconnects and
    // connects each factory in turn; the work connection ends on smsdb.
    virtual void ReconnectDatabases() = 0;
    // True when the test connection connects with these values; an empty database
    // selects none, a port that is no number means 3310. Never changes DBState.
    virtual bool TestDBConnection(const QString& server, const QString& user,
                                  const QString& database, const QString& port,
                                  const QString& password) = 0;
};

inline TDatabases* RootDatabases()
{
    return TRootLink<TDatabases>::Get();
}
