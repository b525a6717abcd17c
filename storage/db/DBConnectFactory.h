// Makes a connection of a given kind.
#pragma once

#include "BaseConnect.h"

class CDBConnectFactory {
public:
    CDBConnectFactory();
    virtual ~CDBConnectFactory();

    // A new, unconnected connection: a CMysqlConnect for DB_CONNECT_MYSQL,
    // null for any other type.  The caller owns it.
    CBaseConnect* CreateDBConnect(DBConnectType type);
};
