// The console's INI settings stores, the copies published for the web application
// and the database connection settings that the connection factories read.
//
// Every store is an INI text file in the console's code page (GBK); names are
// relative to the console folder. Each read and write opens the file, does one
// operation and closes it again. Writes of one file are serialised inside the
// process, and each write replaces the file atomically, so concurrent writers
// lose nothing and a crash never leaves a cut-off file.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// Folder of the console program, with a trailing '/'; set once at start.
extern QString ConsoleFolder;

inline constexpr const char* ClientConfigFile = "ClientConfig.db";
inline constexpr const char* DBConfigFile = "DBConfig.db";
inline constexpr const char* SysVerFile = "sysver.db";
inline constexpr const char* ServerCfgFile = "DIDazuraCfg.inf";
inline constexpr const char* ServerCfgWlanFile = "DIDazuraCfgWlan.inf";
// Where the web application finds its copies of ClientConfig.db and DBConfig.db.
inline constexpr const char* WebConfFolder = "xampp/htdocs/xms/www/conf/";
// Where the server lists published to clients lie.
inline constexpr const char* UpdateFolder = "xampp/htdocs/uc/www/update/";

// A settings file that cannot be written (read-only file, missing folder, a
// value the code page cannot hold).
class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full path of a name relative to the console folder ('\' separators allowed).
QString ConsolePath(const QString& relative);

// Plain INI access on a full path. A missing file or key reads as the default.
QString IniReadString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue = QString());
// Key names of a section, empty when the file or section is missing.
QStringList IniReadSectionKeys(const QString& path, const QString& section);
// Section names of the file (each spelling once), empty when the file is missing.
QStringList IniReadSectionNames(const QString& path);
// Writes one key, creating file and section but never a folder; throws EIniFileError.
void IniWriteString(const QString& path, const QString& section, const QString& key,
                    const QString& value);

// One key of a file relative to the console folder; empty when the file does not
// exist (even with a default), the default when only the key is absent.
QString ReadIniValue(const QString& file, const QString& section, const QString& key,
                     const QString& defaultValue = QString());
// Writes one key, then publishes: DBConfig.db rebuilds its ConnStr and refreshes
// the compressed web copy; ClientConfig.db refreshes the plain web copy. False for
// an empty file, section or key name. Throws EIniFileError when the key or the
// compressed copy cannot be written.
bool WriteIniValue(const QString& file, const QString& section, const QString& key,
                   const QString& value);
// ReadIniValue on the published DIDazuraCfg.inf of the update folder.
QString ReadPublishedServerCfg(const QString& section, const QString& key,
                               const QString& defaultValue = QString());
// The ODBC connection text kept as [MySqlConn] ConnStr.
QString BuildConnStr(const QString& ip, const QString& port, const QString& user,
                     const QString& password);
// Writes the four DBConfig keys and their ConnStr, then the compressed web copy;
// both files carry the password and are the owner's only (0600).
bool SaveDBConfig(const QString& ip, const QString& port, const QString& user,
                  const QString& password);
// "jabber": jabber_ip; "appservice": the six server addresses; then the web copy.
bool SetServerIPs(const QString& section, const QString& address);
// Refresh the web application's copies without changing a key: the plain copy of
// ClientConfig.db (folders made as needed, failures ignored) and the compressed
// copy of DBConfig.db (throws EIniFileError when it cannot be saved).
void PublishClientConfigCopy();
void PublishDBConfigCopy();
// Carry a previous installation's values into the console's stores.
bool MergeDBConfig(const QString& keptFile);
bool MergeClientConfig(const QString& keptFile);
// Password mode of the server list: [MD5Login] MD5Enable "1" when the user passwords
// are stored as MD5 digests. The template's value is the one every later generation
// carries; false when the template is missing.
bool IsMD5Enabled();
// Writes "1" or "0" into the template, only when it exists. Throws EIniFileError.
void SetMD5EnabledTemplate(bool on);
// Writes "1" or "0" into the published server list and its WAN variant, each only
// when it exists. Throws EIniFileError.
void SetMD5EnabledPublished(bool on);
// The server-list template beside the other templates.
inline constexpr const char* ServerCfgTemplate = "ConfigModel/DIDazuraCfg.inf";
// The option file the suite's database server runs from.
inline constexpr const char* MySqlServerIniFile = "xampp/mysql/bin/my.ini";
// [mysqld] port of my.ini (full name) when the file exists.
void SetMySqlPort(const QString& myIniFile, int port);
// ClientConfig.db [onetime] firsttime is "true" in any letter case: the first start
// after an installation. A missing key or any other text is a later start.
bool IsFirstRun();

// ---- Database connection settings ------------------------------------------------
// DBConfig.db as the connection factories read it: [MySqlConn] ConnStr and
// [DBConfig] IP, Port, DBUserName, DBPsw.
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
