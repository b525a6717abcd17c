/*
 * Creates the connection object for a database type; DB_CONNECT_SQL2000 yields null, so callers
 * must check.
 */
#include "DBConnectFactory.h"

#include "MysqlConnect.h"

CDBConnectFactory::CDBConnectFactory() = default;

CDBConnectFactory::~CDBConnectFactory() = default;

CBaseConnect* CDBConnectFactory::CreateDBConnect(DBConnectType type) {
    if (type == DB_CONNECT_MYSQL) return new CMysqlConnect();
    return nullptr;
}
