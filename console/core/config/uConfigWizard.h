// The steps of the first-run wizard, without its window: the checks of what the
// administrator typed, the install of the suite's own MariaDB, and the saving of the
// database settings, the server address and the storage folder, each ordering the
// generators, scripts and services of the other console units.
//
// Every step answers a TWizardResult: on failure, the warning the wizard shows; the
// wizard then shows its failure page and goes no further. Files are written through
// the generators and stores, each of which replaces its file atomically, so a failed
// step leaves no cut-off file; a second attempt simply writes again.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

struct TWizardResult {
    bool ok = true;
    QString text;  // the warning of a failure
    static TWizardResult Fail(const QString& text) { return {false, text}; }
};

// Which input of the database step a check refused.
enum class TDBField { None, Address, Port, Account, Password };

struct TInputCheck {
    TDBField field = TDBField::None;
    QString text;
    bool clearField = false;  // the refused field is emptied
    bool Ok() const { return field == TDBField::None; }
};

// The warning when the database server cannot be reached with the settings typed.
inline constexpr const char* DBConnectFailedText =
    "数据库连接错误，保存失败！请检查您输入的\r\nIP，端口号，用户名，密码是否正确，以及\r\n"
    "数据库是否已启动,数据库是否已开通远程登\r\n录权限？";

// The database step's inputs, each already trimmed, in the order they are checked.
TInputCheck CheckDBInput(const QString& address, const QString& port, const QString& account,
                         const QString& password);
// The server-address step: a dotted IPv4 address, not 127.0.0.1; with `mustBeLocal`
// also "localhost" or one of the machine's addresses.
TInputCheck CheckServerAddress(const QString& address, bool mustBeLocal);

// The machine's address when it has exactly one, else empty.
QString SingleLocalAddress();

// The port the suite's own MariaDB takes: the first that is free locally from
// DefaultMySqlPort on; LastMySqlPort is taken whatever its state.
inline constexpr int LastMySqlPort = 30001;
int FindMySqlPort();
// The option file the server reads when my.ini (MySqlServerIniFile) is missing.
inline constexpr const char* MySqlCnfFile = "xampp/mysql/bin/my.cnf";
// The client option file the install script keeps the root password of this
// installation in (mode 0600).
inline constexpr const char* MySqlRootOptionFile = "xampp/mysql/root.cnf";
// The password= line of that file; empty when there is none.
QString ReadMySqlRootPassword();

// The suite's MariaDB as the default database server.
struct TMySqlInstall {
    TWizardResult result;
    int port = 0;
    QString password;  // of root, made for this installation by the install script
    bool alreadyInstalled = false;
};
// Writes a port other than the first into the option file, installs and starts the
// service QuillonMysql; when it runs, marks the database as installed by the suite
// and takes its uninstall script.
TMySqlInstall InstallDefaultMySql();

// Tests the server, saves the settings (DBConfig.db mode 0600), creates the
// databases that cannot be opened and rewrites every file that carries them.
TWizardResult SaveDBSettings(const QString& address, const QString& account, const QString& port,
                             const QString& password);
// The addresses of the application servers and the files that name them.
TWizardResult SaveAppsAddress(const QString& address);
// The IM server's address, in its files and the enterprise row; the IM server is
// ended so that its service host starts it again with the new address.
TWizardResult SaveDIDazuraAddress(const QString& address);
// The storage folder of the file cabinet and everything after it: file servers,
// services, client package and firewall. Services that do not run are not checked
// here (see StoppedSuiteServices).
TWizardResult SaveFilePath(const QString& path);
// The folder of step 3 is given and exists; else the warning.
QString CheckFilePath(const QString& path);
// The folder step 3 offers: the stored one, else FileArk of the console folder
// (created when missing).
QString DefaultFilePath();
// The suite's services that should run after the setup and do not, in start order.
QStringList StoppedSuiteServices();
// The warning for services that did not start.
QString ServicesFailedText(const QStringList& services);

// The connection summary shown on the database success page.
QString DBSuccessText(const QString& address, const QString& port, const QString& account,
                      const QString& password);
// Writes the text line by line (CR LF) into a file readable by its owner only; with
// `addTxt`, ".txt" is appended to a name whose lower-case extension is not ".txt".
bool SaveSummaryFile(QString fileName, const QString& text, bool addTxt);

// Deletes the log files of the suite when the last cleaning is more than 100 days
// before `now` (or unknown), then records `now`. Errors are ignored.
inline constexpr const char* LastDeleteLogKey = "LastDeleteLogDate";
void CleanLogs(const QDateTime& now);
