/*
 * Turns the templates under ConfigModel/ into the settings files, WSDL files and scripts of the
 * suite's servers. A generator chooses destination and placeholders by template name; the text is
 * then read, filled in one pass by ReplacePlaceholders and stored by SaveTextFile. Values are
 * fetched from the INI files at the moment of the call, so new settings must be stored before
 * generating. The helpers throw ETemplateError; a generator that wraps its body in Swallowing
 * answers false instead. The rest packs the login settings into the client archive and runs the
 * database scripts.
 */
#include "uConfigTemplates.h"

#include "QL_OEMMgr.h"
#include "uAnsi.h"
#include "uConfig.h"
#include "uConsoleSettings.h"
#include "uDatabases.h"
#include "uLdapConfig.h"
#include "uAddOnConfig.h"
#include "uSystem.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <zip.h>

namespace {

// The maker's service line and web address, shown outside branded mode.
constexpr const char* MakerUrl = "http://www.quillon.com.cn";

QString ClientValue(const char* key)
{
    const QString k = QString::fromLatin1(key);
    // The key's prefix picks the section: jabber_ip is looked up in [jabber], WLan_ip in
    // [appservice].
    const char* section = k.startsWith("jabber_") ? "jabber" : "appservice";
    return ReadIniValue(ClientConfigFile, section, k);
}

QString DBValue(const char* key)
{
    return ReadIniValue(DBConfigFile, "DBConfig", key);
}

// The four database placeholders of the scripts, the web and the SMS settings.
TPlaceholders DatabaseAccount()
{
    return {{"mysql_ip", DBValue("IP")},
            {"mysql_port", DBValue("Port")},
            {"mysql_user", DBValue("DBUserName")},
            {"mysql_psw", DBValue("DBPsw")}};
}

// Placeholders named after the ClientConfig.db key that fills them.
TPlaceholders ClientPlaceholders(std::initializer_list<const char*> keys)
{
    TPlaceholders list;
    for (const char* key : keys)
        list.append({QString::fromLatin1(key), ClientValue(key)});
    return list;
}

// Decides whether a generated file is limited to its owner. The name alone counts, even when the
// password is empty, and letter case is ignored as in the replacement itself.
bool HoldsPassword(const TPlaceholders& placeholders)
{
    for (const auto& p : placeholders)
        if (p.first.compare("mysql_psw", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Fills ConfigModel/`templateName` and writes it to the console folder's
// `destination`; false for a missing template.
bool Fill(const QString& templateName, const QString& destination, const TPlaceholders& placeholders,
          TTextEncoding output = TTextEncoding::Gbk, bool folderMustExist = false)
{
    const QString source = TemplateFolder() + templateName;
    // Only a missing template gives false; a template that cannot be read or a file that cannot be
    // written throws.
    if (!QFileInfo(source).isFile())
        return false;
    // The escaping follows the type of the destination, not the name of the template.
    const QString text = ReplacePlaceholders(ReadTemplate(templateName, TTextEncoding::Gbk), placeholders,
                                             SyntaxOfFile(destination));
    SaveTextFile(ConsolePath(destination), text, output, HoldsPassword(placeholders), folderMustExist);
    return true;
}

// A generator's body with its failures swallowed.
template <class F>
bool Swallowing(F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        // What the body wrote before it threw stays on disk; nothing is rolled back.
        qWarning("configuration file not written: %s", e.what());
        return false;
    }
}

bool IsDBScript(const QString& name)
{
    // GenerateDBScript refuses names outside this list, so a new script has to be added here. The
    // comparison is case-sensitive.
    static const QStringList scripts = {"ORB5_DBInitialize.sh", "Quillondb_DBInitialize.sh",
                                        "SMSDB_DBInitialize.sh", "UpdateSQLScript.sh",
                                        "UpdateSQLNotRunByReview.sh", "mysql_backup.sh", "mysql_restore.sh"};
    return scripts.contains(name);
}

QString ServerListPath(const char* folder, const char* file)
{
    return QString::fromLatin1(folder) + QString::fromLatin1(file);
}

}  // namespace

// Governs two things: how values are escaped and, in SaveTextFile, which line ends are written.
TFileSyntax SyntaxOfFile(const QString& fileName)
{
    if (fileName.endsWith(".php", Qt::CaseInsensitive))
        return TFileSyntax::Php;
    if (fileName.endsWith(".sh", Qt::CaseInsensitive))
        return TFileSyntax::Shell;
    return TFileSyntax::Plain;
}

QString EscapeValue(const QString& value, TFileSyntax syntax)
{
    // Refused for every syntax, since a line break inside a value could add a line of its own to a
    // settings file or script.
    for (QChar c : value)
        if (c == '\r' || c == '\n' || c == QChar(0))
            throw ETemplateError("a setting holds a line break or NUL and cannot be written into a file: " +
                                 value.left(40).toStdString());
    QString out = value;
    switch (syntax) {
    case TFileSyntax::Php:
        out.replace("\\", "\\\\");
        out.replace("'", "\\'");
        break;
    case TFileSyntax::Shell:
        // Inside single quotes the shell has no escape, so the quote is closed, an escaped one
        // added and the string reopened: it's becomes it'\''s.
        out.replace("'", "'\\''");
        break;
    case TFileSyntax::Plain:
        break;
    }
    return out;
}

QString ReplacePlaceholders(const QString& text, const TPlaceholders& placeholders, TFileSyntax syntax)
{
    QStringList words;
    QList<QString> values;
    for (const auto& p : placeholders) {
        // An empty word would match at every position of the text.
        if (p.first.isEmpty())
            continue;
        // Placeholders are literal text and may hold characters special to a pattern, like the
        // backslash and dot of the dump file's placeholder. Escaping also keeps extra groups out,
        // so that group i belongs to values[i - 1].
        words.append(QRegularExpression::escape(p.first));
        values.append(EscapeValue(p.second, syntax));
    }
    if (words.isEmpty())
        return text;
    QString pattern;
    // All words form one alternation, so the text is scanned once and an inserted value is never
    // searched for placeholders. Words also match inside longer words, and at one position the
    // earlier entry wins: with "ab" listed before "abc", the text abc gives the value of ab
    // followed by c. Put the longer name first.
    for (int i = 0; i < words.size(); ++i)
        pattern += (i ? "|(" : "(") + words[i] + ")";
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        for (int i = 1; i <= words.size(); ++i) {
            // Just one group takes part in a match; the others report -1.
            if (m.capturedStart(i) >= 0) {
                out += values[i - 1];
                break;
            }
        }
        at = m.capturedEnd();
    }
    // The text behind the last match, or the whole text when nothing matched.
    out += QStringView(text).mid(at);
    return out;
}

void SaveTextFile(const QString& path, const QString& text, TTextEncoding encoding, bool secret,
                  bool folderMustExist)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Some destinations belong to optional components; for those the caller asks for an error
    // instead of a newly made folder.
    if (folderMustExist ? !QFileInfo(folder).isDir() : !QDir().mkpath(folder))
        throw ETemplateError("the folder " + folder.toStdString() + " is missing");
    // A shell would take a carriage return as part of the command, so scripts get bare line feeds.
    const QString eol = SyntaxOfFile(path) == TFileSyntax::Shell ? "\n" : "\r\n";
    // The two-character break is listed first, so that it counts as one line end, not two.
    QStringList lines = text.split(QRegularExpression("\r\n|\n|\r"));
    // The split leaves an empty piece after a final line break. Without it "a\nb\n" gives two
    // lines, each ended once, and an empty text stays an empty file.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString joined;
    for (const QString& line : lines)
        joined += line + eol;
    const QByteArray bytes = encoding == TTextEncoding::Utf8 ? joined.toUtf8() : ToAnsi(joined);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ETemplateError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    // Done before the write, so the password is never in a file that others can read.
    if (secret)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw ETemplateError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    // Applied once more to the final path, now that commit() has put the file there.
    if (secret)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString TemplateFolder()
{
    return ConsolePath("ConfigModel/");
}

QString ReadTemplate(const QString& name, TTextEncoding encoding)
{
    QFile f(TemplateFolder() + name);
    if (!f.open(QIODevice::ReadOnly))
        throw ETemplateError("cannot read the template " + f.fileName().toStdString());
    const QByteArray bytes = f.readAll();
    return encoding == TTextEncoding::Utf8 ? QString::fromUtf8(bytes) : FromAnsi(bytes);
}

bool GenerateFromTemplate(const QString& name)
{
    if (name.isEmpty() || !QFileInfo(TemplateFolder() + name).isFile())
        return false;
    return Swallowing([&] {
        if (name == ServerCfgFile) {
            TPlaceholders list = ClientPlaceholders({"jabber_ip", "jabber_port1", "jabber_port2", "p2p_ip"});
            const QString wlan = ClientValue("WLan_ip");
            // One setting fills two placeholders whose names differ from its key, so these are
            // added by hand.
            list.append({"p2p_WLanip", wlan});
            list += ClientPlaceholders({"p2p_port", "transfer_ip"});
            list.append({"transfer_WLanip", wlan});
            list += ClientPlaceholders({"transfer_port", "apache22_ip", "apache22_port0", "apache22_port1",
                                        "apache22_port2", "Offline_ip", "Offline_port", "FileArk_ip",
                                        "FileArk_port"});
            Fill(name, ServerCfgFile, list);
            // The published copy needs its folder; if that is missing the exception skips the
            // steps below, though the first file is already written.
            Fill(name, ServerListPath(UpdateFolder, ServerCfgFile), list, TTextEncoding::Gbk, true);
            // Has to follow the fill, which replaces the whole file and with it an earlier flag.
            WriteIniValue(ServerListPath(UpdateFolder, ServerCfgFile), "LDAP", "LDAPAuthEnable",
                          ReadIniValue(LdapIniFile, "ldap", "isenable", "0"));
            UpdateSmsAppIni();
            // The new server list has lost its meeting entries; this writes them again from
            // v2.ini.
            LoadV2Config();
            return true;
        }
        if (name == "config.php")
            return Fill(name, "xampp/htdocs/xms/app/config/config.php", DatabaseAccount());
        if (name == "httpd-vhosts.conf")
            return Fill(name, "xampp/apache/conf/extra/httpd-vhosts.conf", {{"AppPath_", ConsoleFolder}});
        if (name == "App.ini")
            return Fill(name, "SMSSend/App.ini", DatabaseAccount());
        if (IsDBScript(name))
            return GenerateDBScript(name);
        // A template without a rule here is only read: true means readable, and no file is
        // written.
        ReadTemplate(name, TTextEncoding::Gbk);
        return true;
    });
}

bool GenerateWanServerCfg(const QString& name)
{
    if (name.isEmpty() || !QFileInfo(TemplateFolder() + name).isFile())
        return false;
    return Swallowing([&] {
        // Other templates have no public variant; they count as done with nothing written.
        if (name != ServerCfgFile)
            return true;
        const QString wlan = ClientValue("WLan_ip");
        TPlaceholders list;
        // These six placeholders all receive the public address, while p2p_ip and transfer_ip
        // below keep their configured values. Both kinds of address thus stand side by side in the
        // public list.
        for (const char* word : {"jabber_ip", "p2p_WLanip", "transfer_WLanip", "apache22_ip", "Offline_ip",
                                 "FileArk_ip"})
            list.append({QString::fromLatin1(word), wlan});
        list += ClientPlaceholders({"jabber_port1", "jabber_port2", "p2p_ip", "p2p_port", "transfer_ip",
                                    "transfer_port", "apache22_port0", "apache22_port1", "apache22_port2",
                                    "Offline_port", "FileArk_port"});
        Fill(name, QString("WLanConfig/") + ServerCfgFile, list);
        Fill(name, ServerListPath(UpdateFolder, ServerCfgWlanFile), list, TTextEncoding::Gbk, true);
        return true;
    });
}

bool GenerateUcWebConfig(const QString& name)
{
    if (name.isEmpty() || !QFileInfo(TemplateFolder() + UcWebTemplates + name).isFile())
        return false;
    return Swallowing([&] {
        const QString source = QString(UcWebTemplates) + name;
        if (name == "database.php")
            return Fill(source, "xampp/htdocs/uc/app/config/database.php", DatabaseAccount());
        if (name == "config.php") {
            TPlaceholders list = ClientPlaceholders({"apache22_ip", "apache22_port0", "apache22_port1",
                                                     "apache22_port2"});
            list.append({"wlan_ip", ClientValue("WLan_ip")});
            list += ClientPlaceholders({"jabber_ip", "jabber_port1", "jabber_port2"});
            const bool ldap = ReadIniValue(ServerCfgFile, "LDAP", "LDAPAuthEnable") == "1";
            list.append({QString("ldap_key"), QString(ldap ? "true" : "false")});
            QString tel = MakerServiceLine;
            QString url = MakerUrl;
            // Neither the root object nor its branding has to exist; without them the maker's
            // contact data stay in place.
            const TQL_OEMMgr* brand = RootSettings() ? RootSettings()->Branding() : nullptr;
            if (brand && brand->IsOEM) {
                tel = brand->TelPhone;
                url = brand->CompanyURL;
            }
            list.append({"oemtel", tel});
            list.append({"oemurl", url});
            list.append({QString("MD5Enable"), QString(IsMD5Enabled() ? "true" : "false")});
            // Stored as UTF-8, unlike the other files of this function, although its template is
            // read as GBK.
            return Fill(source, "xampp/htdocs/uc/app/config/config.php", list, TTextEncoding::Utf8);
        }
        if (name == "faces.wsdl")
            return Fill(source, "xampp/htdocs/uc/www/soap/faces.wsdl", ClientPlaceholders({"apache22_ip"}));
        // Further templates in this folder are accepted without output.
        return true;
    });
}

bool GenerateNoticeWebConfig(const QString& name)
{
    if (name.isEmpty() || !QFileInfo(TemplateFolder() + NoticeWebTemplates + name).isFile())
        return false;
    return Swallowing([&] {
        if (name == "database.php")
            return Fill(QString(NoticeWebTemplates) + name, "xampp/htdocs/notice/app/config/database.php",
                        DatabaseAccount());
        return true;
    });
}

bool GenerateSoapWsdlFiles()
{
    // Each template goes to its own folder but always under the name soap.wsdl.
    static const struct {
        const char* templateName;
        const char* folder;
    } rows[] = {
        {"soap.wsdl", "xampp/htdocs/uc/www/Interface/www/soap/"},
        {"soap_op.wsdl", "xampp/htdocs/uc/www/Interface/www/op/"},
        {"soap_ws.wsdl", "xampp/htdocs/uc/www/Interface/www/ws/"},
        {"soap_diary.wsdl", "xampp/htdocs/uc/www/diary/soap/"},
        {"soap_new.wsdl", "xampp/htdocs/uc/www/Interface/www/soap_new/"},
    };
    const TPlaceholders list = ClientPlaceholders({"apache22_ip", "apache22_port2"});
    for (const auto& row : rows) {
        const QString source = QString(SoapTemplates) + row.templateName;
        // A row without template or folder is skipped, so components that are not installed stay
        // absent. A failed write is not caught here: it reaches the caller and the remaining rows
        // are not written.
        if (QFileInfo(TemplateFolder() + source).isFile() && QFileInfo(ConsolePath(row.folder)).isDir())
            Fill(source, QString(row.folder) + "soap.wsdl", list, TTextEncoding::Gbk, true);
    }
    return true;
}

namespace {

// The three server generators below share this: the file keeps its template's name, and a missing
// destination folder is created.
bool FillServerFile(const QString& folder, const QString& name, const QString& destination,
                    const TPlaceholders& list)
{
    if (name.isEmpty())
        return false;
    return Swallowing([&] { return Fill(folder + name, destination + name, list); });
}

}  // namespace

bool GenerateApacheConf(const QString& name)
{
    TPlaceholders list = ClientPlaceholders({"apache22_ip", "apache22_port0", "apache22_port1", "apache22_port2"});
    list.append({"AppPath_", ConsoleFolder});
    return FillServerFile(ApacheTemplates, name, "xampp/apache/conf/", list);
}

bool GeneratePhpIni(const QString& name)
{
    return FillServerFile(PhpTemplates, name, "xampp/php/", {{"AppPath_", ConsoleFolder}});
}

bool GenerateMySqlIni(const QString& name)
{
    return FillServerFile(MySqlTemplates, name, "xampp/mysql/", {{"AppPath_", ConsoleFolder}});
}

void CopyTemplate(const QString& templateName, const QString& target)
{
    const QString source = TemplateFolder() + templateName;
    if (templateName.isEmpty() || target.isEmpty() || !QFileInfo(source).isFile())
        return;
    const QString dest = ConsolePath(target);
    // QFile::copy does not overwrite, so the old file has to go first. It is removed only after
    // the template is known to exist.
    QFile::remove(dest);
    QFile::copy(source, dest);
}

bool WriteUpdateVerInfo()
{
    const QString folder = "xampp/htdocs/xms/www/update/";
    // A folder that cannot be created ends in an exception, not in false.
    if (!QDir().mkpath(ConsolePath(folder)))
        throw ETemplateError("cannot create " + ConsolePath(folder).toStdString());
    const QString url = "http://" + ClientValue("apache22_ip") + ":" + ClientValue("apache22_port1") +
                        "/update/FileList.inf";
    return WriteIniValue(folder + "VerInfo.inf", "Infos", "FileListURL", url);
}

void ClearSoapCache()
{
    // Only files are deleted, the folders remain. A missing folder yields no entries and so does
    // nothing.
    QDirIterator it(ConsolePath("xampp/htdocs/uc/www/Interface/app/tmp/soap/"),
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
}

void WriteLoginHostCfg(const QString& setupFile, const QString& host, const QString& port,
                       const QString& name)
{
    // Describes a single host; sections beyond Cfg1 that are already in the file are left alone.
    IniWriteString(setupFile, "LoginHostCfg", "Count", "1");
    IniWriteString(setupFile, "LoginHostCfg", "ActiveIndex", "0");
    IniWriteString(setupFile, "Cfg1", "Name", name);
    IniWriteString(setupFile, "Cfg1", "Host", host);
    IniWriteString(setupFile, "Cfg1", "Port", port);
}

bool ZipFiles(const QString& archive, const QStringList& files)
{
    if (archive.isEmpty() || files.isEmpty())
        return false;
    int error = 0;
    // ZIP_CREATE opens an existing archive or starts a new one, so the other entries of a client
    // package are kept.
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE, &error);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw ETemplateError("cannot open the archive " + archive.toStdString() + ": " + text);
    }
    int stored = 0;
    for (const QString& file : files) {
        // Start 0 and length -1 stand for the whole file. libzip reads it only in zip_close, so
        // the file must stay in place until then.
        zip_source_t* source = zip_source_file(zip, QFile::encodeName(file).constData(), 0, -1);
        if (!source)
            continue;
        // Entries carry the bare file name. Two files of the same name from different folders
        // share one entry: the later one replaces the earlier, and both are counted.
        const QByteArray entry = QFileInfo(file).fileName().toLocal8Bit();
        if (zip_file_add(zip, entry.constData(), source, ZIP_FL_OVERWRITE) < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            continue;
        }
        ++stored;
    }
    if (zip_close(zip) < 0) {
        // Copied before the discard, because the text belongs to the archive object.
        const std::string text = zip_strerror(zip);
        // A failed zip_close leaves the archive open; this frees it and drops the changes.
        zip_discard(zip);
        throw ETemplateError("cannot write the archive " + archive.toStdString() + ": " + text);
    }
    return stored > 0;
}

bool UpdateClientPackage(bool wan)
{
    const QString setupFile = ConsolePath("setup.ini");
    const QString archive = ConsolePath(ReadIniValue("client.ini", "config", "clientname"));
    const QString name = wan ? "公网" : "内网";
    const QString host = wan ? ClientValue("WLan_ip") : ClientValue("configserver_ip");
    // The public port is fixed, the internal one comes from the settings.
    const QString port = wan ? QString("5528") : ClientValue("configserver_port");
    if (host.isEmpty() || port.isEmpty())
        return false;
    // Written before packing, since this file is the one that goes into the archive.
    WriteLoginHostCfg(setupFile, host, port, name);
    // With no client name there is no archive to pack into. The answer is false, but setup.ini has
    // been updated by then.
    if (ReadIniValue("client.ini", "config", "clientname").isEmpty())
        return false;
    return ZipFiles(archive, {setupFile});
}

bool GenerateDBScript(const QString& name)
{
    // Checked here as well because the schema updates call this function directly, not through
    // GenerateFromTemplate.
    if (!IsDBScript(name) || !QFileInfo(TemplateFolder() + name).isFile())
        return false;
    return Swallowing([&] {
        TPlaceholders list = DatabaseAccount();
        if (name == "mysql_backup.sh") {
            QString folder = ClientValue("DBBackupPath");
            // A folder ending in either kind of slash is taken as it is; an empty one gives a bare
            // file name.
            if (!folder.isEmpty() && !folder.endsWith('/') && !folder.endsWith('\\'))
                folder += '/';
            // The name is exact to the minute, so two backups generated within the same minute
            // share one dump file.
            const QString dump = folder + QDateTime::currentDateTime().toString("yyyyMMddhhmm") + "_bak.sql";
            // Remembered for mysql_restore.sh, which therefore restores the dump named last. The
            // name is stored when the script is generated, before the backup has run.
            WriteIniValue(ClientConfigFile, "appservice", "DBRestorePathName", dump);
            list.append({"mypath\\backupfile.sql", dump});
        } else if (name == "mysql_restore.sh") {
            list.append({"mypath\\backupfile.sql", ClientValue("DBRestorePathName")});
        }
        // Every script carries the password: always the owner's only. The account
        // goes to the server as UTF-8, as the console's own connection sends it.
        const QString text = ReplacePlaceholders(ReadTemplate(name, TTextEncoding::Gbk),
                                                 list, TFileSyntax::Shell);
        SaveTextFile(ConsolePath(QString(DBScriptFolder) + name), text, TTextEncoding::Utf8, true);
        return true;
    });
}

bool RunDBScript(const QString& name)
{
    return RunFileInFolder(name, ConsolePath(DBScriptFolder));
}

void RunSchemaUpdate()
{
    // Whatever throws in here is dropped without a message, so the caller cannot tell a skipped
    // update from a finished one.
    try {
        const QString newVersion = ReadIniValue(SysVerFile, "Version", "NewsysVer");
        TDatabases* databases = RootDatabases();
        if (!databases || !databases->DBSettings())
            return;
        // Loads the account afresh before the connection tests use it.
        databases->LoadDBConfig();
        const TConfigDB& db = *databases->DBSettings();
        // Both databases must answer before the script is started; otherwise nothing is generated
        // or recorded.
        for (const char* database : {"orb5", "quillondb"})
            if (!databases->TestDBConnection(db.IP, db.DBUserName, database, db.Port, db.DBPsw))
                return;
        // The new version is recorded only after the script has succeeded, so a failed run leaves
        // OldsysVer as it was. The two versions are not compared here: once the checks pass, each
        // call runs the script.
        if (GenerateDBScript("UpdateSQLScript.sh") && RunDBScript("UpdateSQLScript.sh"))
            WriteIniValue(SysVerFile, "Version", "OldsysVer", newVersion);
    } catch (const std::exception&) {
    }
}

void RunReviewSchemaUpdate()
{
    // The script runs only when it was freshly generated, so an older copy with outdated account
    // data is not started. The result of the run is not reported.
    if (GenerateDBScript("UpdateSQLNotRunByReview.sh"))
        RunDBScript("UpdateSQLNotRunByReview.sh");
}
