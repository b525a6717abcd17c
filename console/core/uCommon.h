// Database connection settings read from DBConfig.db ([MySqlConn] ConnStr and
// [DBConfig] IP, Port, DBUserName, DBPsw).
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

    void SetPackedFileName(const QString& fileName) { PackedFileName = fileName; }
    // Reads the plain DBConfig.db of the console folder when it exists, otherwise
    // the packed file (inflated into a temporary file that is deleted again).
    // False when neither exists: the settings stay as they were.
    bool Load();
    // False when the file does not exist or cannot be read; absent keys read empty.
    bool LoadFromIni(const QString& fileName);
};
