// Configuration files of the suite's servers, written from the templates in the
// console's ConfigModel/ folder.
//
// A template holds plain placeholder words (jabber_ip, mysql_psw, AppPath_ ...).
// Each generator replaces them, without regard to letter case, by the current
// settings in one pass over the text, so a value is never replaced again when it
// happens to contain a later word. Values are escaped for the syntax of the file
// they land in: PHP files and shell scripts take them inside single quotes; a
// value with a line break or NUL is refused, as no file could hold it as one
// value. Lines end with CR LF (LF in shell scripts); files are GBK except where a
// generator says UTF-8. Each file is written beside its destination and renamed
// over it, so a failed write keeps the old file; files that carry a password are
// the owner's only (0600).
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A template or value that cannot make a file: a value holding a line break, a
// destination that cannot be written, a folder that must exist but does not.
class ETemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Placeholder word and its value, in replacement order.
using TPlaceholders = QList<QPair<QString, QString>>;

// How values are written into a file.
enum class TFileSyntax { Plain, Php, Shell };
// Php for *.php, Shell for *.sh, Plain for everything else.
TFileSyntax SyntaxOfFile(const QString& fileName);
// The value as the file's syntax needs it inside a single-quoted string; throws
// ETemplateError for a line break or NUL.
QString EscapeValue(const QString& value, TFileSyntax syntax);
// Every placeholder replaced by its escaped value in one pass; at any place the
// first word of the list that matches there wins.
QString ReplacePlaceholders(const QString& text, const TPlaceholders& placeholders,
                            TFileSyntax syntax = TFileSyntax::Plain);

enum class TTextEncoding { Gbk, Utf8 };
// Writes the text line by line, each line ending with CR LF (LF for shell
// scripts), through a temporary file renamed over `path`; missing folders are
// created unless `folderMustExist`. Throws ETemplateError.
void SaveTextFile(const QString& path, const QString& text, TTextEncoding encoding, bool secret,
                  bool folderMustExist = false);

// ConfigModel/ of the console folder, with a trailing '/'.
QString TemplateFolder();
// The text of ConfigModel/`name`; throws ETemplateError when it cannot be read.
QString ReadTemplate(const QString& name, TTextEncoding encoding);
// Names below ConfigModel/ of the templates of the generators.
inline constexpr const char* ApacheTemplates = "apache_conf/";
inline constexpr const char* PhpTemplates = "php/";
inline constexpr const char* MySqlTemplates = "mysql/";
inline constexpr const char* UcWebTemplates = "htdocs_uc_app_config/";
inline constexpr const char* SoapTemplates = "htdocs_uc_www_Interface_www_soap/";
inline constexpr const char* NoticeWebTemplates = "htdocs_notice_app_config/";
// Where the database scripts are written and run.
inline constexpr const char* DBScriptFolder = "dbscript/";

// The generators. Those answering a Boolean swallow their failures (false);
// a missing template is false and leaves the destination as it was.
bool GenerateFromTemplate(const QString& name);
bool GenerateWanServerCfg(const QString& name);
bool GenerateUcWebConfig(const QString& name);
bool GenerateNoticeWebConfig(const QString& name);
// Throws ETemplateError when a destination cannot be written.
bool GenerateSoapWsdlFiles();
bool GenerateApacheConf(const QString& name);
bool GeneratePhpIni(const QString& name);
bool GenerateMySqlIni(const QString& name);
// Replaces the console folder's `target` by ConfigModel/`templateName`; errors ignored.
void CopyTemplate(const QString& templateName, const QString& target);
// [Infos] FileListURL of the client update descriptor. Throws on a failed write.
bool WriteUpdateVerInfo();
// Deletes every file below the web service cache, keeping its folders.
void ClearSoapCache();

// Client setup package: setup.ini names the server the clients first log in to
// and is stored into the archive named by client.ini [config] clientname.
// Throws ETemplateError when a file or the archive cannot be written.
bool UpdateClientPackage(bool wan);
void WriteLoginHostCfg(const QString& setupFile, const QString& host, const QString& port,
                       const QString& name);
// Stores the files (by their file names) into the archive; false without action
// for an empty list or archive name, else whether at least one file was stored.
bool ZipFiles(const QString& archive, const QStringList& files);

// The database scripts (dbscript/), written in UTF-8 so that the account reaches
// the server as the console's connection sends it. The dump scripts' file is decided here:
// DBBackupPath + "yyyyMMddhhmm_bak.sql", recorded as DBRestorePathName.
bool GenerateDBScript(const QString& name);
// Runs dbscript/`name` in its folder and waits; true when it ended with success.
bool RunDBScript(const QString& name);
// When orb5 and quillondb both open with the stored settings: runs the update
// script and records NewsysVer as OldsysVer. Silent on every failure.
void RunSchemaUpdate();
// Generates and runs the second update script; no test, no version record.
void RunReviewSchemaUpdate();
