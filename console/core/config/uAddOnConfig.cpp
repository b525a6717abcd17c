/*
 * Carries the settings of the meeting server and the database account into the files of the add-on
 * servers. v2.ini is the source for the meeting part: ReadV2Ini feeds GenerateMeetingConfig, which
 * writes the PHP settings and then the entries in the two published server lists, one with the LAN
 * link and one with the public link. Targets other than outconfig.php and v2.ini are updated only
 * when they already exist. WriteV2Ini changes v2.ini alone, so LoadV2Config has to follow before
 * the other files show the new values.
 */
#include "uAddOnConfig.h"

#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uConsoleSettings.h"
#include "uSystem.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <array>
#include <utility>

namespace {

constexpr const char* MeetingListPage =
    "/Meeting/www/list.php?website=%s&userid=%s&username=%s&isAdmin=%s&limitedNum=%s";

QString MeetingListUrlAt(const QString& address)
{
    // Without an address there is no link at all, rather than one with an empty host.
    if (address.isEmpty())
        return QString();
    return QString("http://%1:%2").arg(address, ReadIniValue(ClientConfigFile, "appservice", "apache22_port2")) +
           MeetingListPage;
}

// Writes the V2Config entries of a published server list when it exists.
void WriteMeetingEntries(const char* file, const QStringList& values)
{
    // A server list that is not there is skipped, not created with a lone V2Config section.
    const QString relative = QString(UpdateFolder) + file;
    if (!QFileInfo(ConsolePath(relative)).isFile())
        return;
    const char* keys[] = {"ip", "port", "user", "downurl", "browserurl"};
    // `values` runs parallel to `keys`. value(i) gives an empty text beyond the end of the list,
    // so an empty list blanks all five entries.
    for (int i = 0; i < 5; ++i)
        WriteIniValue(relative, "V2Config", keys[i], values.value(i));
}

// The keys of v2.ini's six values, each with its field.
std::array<std::pair<const char*, QString*>, 6> V2IniKeys(TV2ConfigInfo& info)
{
    // The pointers lead into `info`, which must outlive the array. Reading and writing share this
    // table, so a field added here is handled in both directions.
    return {{{"IP", &info.IP},
             {"Port", &info.Port},
             {"User", &info.User},
             {"Pwd", &info.Pwd},
             {"APIIP", &info.APIIP},
             {"APIPort", &info.APIPort}}};
}

}  // namespace

bool GenerateMeetingConfig(const TV2ConfigInfo& info)
{
    const QString text = ReadTemplate(QString(UcWebTemplates) + "outconfig.php", TTextEncoding::Utf8);
    const TPlaceholders list = {{"meeting_soap", QString("%1:%2").arg(info.IP, info.Port)},
                                {"meeting_server", info.IP},
                                {"meeting_host", info.IP},
                                {"meeting_port", info.Port},
                                {"meeting_user", info.User},
                                {"meeting_pwd", info.Pwd},
                                {"meeting_apisoap", QString("%1:%2").arg(info.APIIP, info.APIPort)}};
    // The template is read as UTF-8 but the result is stored as GBK. The last argument limits the
    // file to its owner, as it holds the meeting password.
    SaveTextFile(ConsolePath("xampp/htdocs/uc/app/config/outconfig.php"),
                 ReplacePlaceholders(text, list, TFileSyntax::Php), TTextEncoding::Gbk, true);
    const QString download = MeetingDownloadUrl(info);
    // Comes after outconfig.php: a missing template or failed write throws before the server lists
    // are touched.
    WriteMeetingEntries(ServerCfgFile, {info.IP, info.Port, info.User, download, GetMeetingListUrlLan()});
    WriteMeetingEntries(ServerCfgWlanFile, {info.IP, info.Port, info.User, download, GetMeetingListUrlWan()});
    return true;
}

void LoadV2Config()
{
    if (!QFileInfo(ConsolePath(V2IniFile)).isFile())
        return;
    GenerateMeetingConfig(ReadV2Ini());
}

TV2ConfigInfo ReadV2Ini()
{
    TV2ConfigInfo info;
    for (const auto& [key, value] : V2IniKeys(info))
        *value = ReadIniValue(V2IniFile, "V2Config", key);
    return info;
}

void WriteV2Ini(const TV2ConfigInfo& info)
{
    // V2IniKeys hands out writable pointers, hence the copy of the const argument.
    TV2ConfigInfo values = info;
    for (const auto& [key, value] : V2IniKeys(values))
        WriteIniValue(V2IniFile, "V2Config", key, *value);
    // Both links are derived on each write and are not read back by ReadV2Ini.
    WriteIniValue(V2IniFile, "V2Config", "downurl", MeetingDownloadUrl(info));
    WriteIniValue(V2IniFile, "V2Config", "browserurl", GetMeetingListUrl());
}

QString MeetingDownloadUrl(const TV2ConfigInfo& info)
{
    return QString("http://%1:%2/fm/download/vazarezuvidu.exe").arg(info.IP, info.Port);
}

bool CheckMeetingService(const QString& address, const QString& port, int timeoutMs)
{
    const QUrl url(QString("http://%1:%2%3").arg(address, port, MeetingWsdlPath));
    if (!url.isValid() || url.host().isEmpty())
        return false;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // When the transfer stalls this long, the request is aborted, which also emits finished() and
    // so ends the loop below.
    request.setTransferTimeout(timeoutMs);
    QNetworkAccessManager client;
    TWaitScope wait;
    QNetworkReply* reply = client.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and the loop would then never quit.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool ok = reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty();
    delete reply;
    return ok;
}

void ClearV2Config()
{
    QFile::remove(ConsolePath(V2IniFile));
    // The empty list blanks the entries but keeps their keys. outconfig.php is not touched and
    // keeps its last values.
    WriteMeetingEntries(ServerCfgFile, {});
    WriteMeetingEntries(ServerCfgWlanFile, {});
}

QString GetMeetingListUrl()
{
    // Without a root object the web server's own address is used.
    const bool wan = RootSettings() && RootSettings()->UsesPublicAddress();
    return MeetingListUrlAt(ReadIniValue(ClientConfigFile, "appservice", wan ? "WLan_ip" : "apache22_ip"));
}

QString GetMeetingListUrlLan()
{
    return MeetingListUrlAt(ReadIniValue(ClientConfigFile, "appservice", "apache22_ip"));
}

QString GetMeetingListUrlWan()
{
    return MeetingListUrlAt(ReadIniValue(ClientConfigFile, "appservice", "WLan_ip"));
}

void UpdateSmsAppIni()
{
    const QString path = ConsolePath(SmsAppIniFile);
    if (!QFileInfo(path).isFile())
        return;
    // Each pair is the key in App.ini and the key in [DBConfig] that supplies its value.
    const QPair<const char*, const char*> keys[] = {
        {"DBServer", "IP"}, {"DBPort", "Port"}, {"DBUser", "DBUserName"}, {"DBPwd", "DBPsw"}};
    for (const auto& k : keys)
        IniWriteString(path, "appSettings", k.first, ReadIniValue(DBConfigFile, "DBConfig", k.second));
    // The account is shared with the console, but the SMS sender has its own database, so this
    // name is fixed.
    IniWriteString(path, "appSettings", "DBName", "smsdb");
}

void RegenerateAddOnConfigs()
{
    // An exception here leaves App.ini without its update.
    LoadV2Config();
    UpdateSmsAppIni();
}
