// Database connection settings read from DBConfig.db. Its loading comes with the connection factories.
#pragma once

#include <QString>

class TConfigDB {
public:
    QString PackedFileName;
    QString ConnStr;
    QString IP;
    QString Port;
    QString DBUserName;
    QString DBPsw;
};
