#include "uAddOnConfig.h"

#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uIMRoot.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr const char* MeetingListPage =
    "/Meeting/www/list.php?website=%s&userid=%s&username=%s&isAdmin=%s&limitedNum=%s";

QString MeetingListUrlAt(const QString& address)
{
    if (address.isEmpty())
        return QString();
    return QString("http://%1:%2").arg(address, ReadIniValue(ClientConfigFile, "appservice", "apache22_port2")) +
           MeetingListPage;
}

// Writes the V2Config entries of a published server list when it exists.
void WriteMeetingEntries(const char* file, const QStringList& values)
{
    const QString relative = QString(UpdateFolder) + file;
    if (!QFileInfo(ConsolePath(relative)).isFile())
        return;
    const char* keys[] = {"ip", "port", "user", "downurl", "browserurl"};
    for (int i = 0; i < 5; ++i)
        WriteIniValue(relative, "V2Config", keys[i], values.value(i));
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
    SaveTextFile(ConsolePath("xampp/htdocs/uc/app/config/outconfig.php"),
                 ReplacePlaceholders(text, list, TFileSyntax::Php), TTextEncoding::Gbk, true);
    const QString download = QString("http://%1:%2/fm/download/vazarezuvidu.exe").arg(info.IP, info.Port);
    WriteMeetingEntries(ServerCfgFile, {info.IP, info.Port, info.User, download, GetMeetingListUrlLan()});
    WriteMeetingEntries(ServerCfgWlanFile, {info.IP, info.Port, info.User, download, GetMeetingListUrlWan()});
    return true;
}

void LoadV2Config()
{
    if (!QFileInfo(ConsolePath(V2IniFile)).isFile())
        return;
    TV2ConfigInfo info;
    info.IP = ReadIniValue(V2IniFile, "V2Config", "IP");
    info.Port = ReadIniValue(V2IniFile, "V2Config", "Port");
    info.APIIP = ReadIniValue(V2IniFile, "V2Config", "APIIP");
    info.APIPort = ReadIniValue(V2IniFile, "V2Config", "APIPort");
    info.User = ReadIniValue(V2IniFile, "V2Config", "User");
    info.Pwd = ReadIniValue(V2IniFile, "V2Config", "Pwd");
    GenerateMeetingConfig(info);
}

void ClearV2Config()
{
    QFile::remove(ConsolePath(V2IniFile));
    WriteMeetingEntries(ServerCfgFile, {});
    WriteMeetingEntries(ServerCfgWlanFile, {});
}

QString GetMeetingListUrl()
{
    const bool wan = IMRoot && IMRoot->WLanFlag;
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
    const QPair<const char*, const char*> keys[] = {
        {"DBServer", "IP"}, {"DBPort", "Port"}, {"DBUser", "DBUserName"}, {"DBPwd", "DBPsw"}};
    for (const auto& k : keys)
        IniWriteString(path, "appSettings", k.first, ReadIniValue(DBConfigFile, "DBConfig", k.second));
    IniWriteString(path, "appSettings", "DBName", "smsdb");
}

void RegenerateAddOnConfigs()
{
    LoadV2Config();
    UpdateSmsAppIni();
}
