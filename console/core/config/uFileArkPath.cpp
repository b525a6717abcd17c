/*
 * Checks the folder and stores it, has both servers' settings rewritten from it, and restarts the
 * servers in a separate call that SaveFileArkFolder does not make itself.
 */
#include "uFileArkPath.h"

#include "uConfig.h"
#include "uSuiteServices.h"
#include "uSystem.h"
#include "uXMLCtrl.h"

#include <QFileInfo>

namespace {

constexpr const char* kWrongPath = "请输入正确的路径！";
constexpr const char* kSaveFailed = "保存配置失败！";
constexpr const char* kFileArkFailed = "修改文件柜配置失败！";
constexpr const char* kOfflineFailed = "修改离线文件配置失败！";

bool StoreFolder(const QString& folder)
{
    try {
        return WriteIniValue(ClientConfigFile, "appservice", "wjgfilepath", folder);
    } catch (const EIniFileError&) {
        return false;
    }
}

}  // namespace

QString FileArkFolder()
{
    return ReadIniValue(ClientConfigFile, "appservice", "wjgfilepath");
}

QString SaveFileArkFolder(const QString& folder)
{
    const QString path = folder.trimmed();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return QString::fromUtf8(kWrongPath);
    // UpdateFileServerXml is given only a service name, so the folder has to be stored before
    // either call.
    if (!StoreFolder(path))
        return QString::fromUtf8(kSaveFailed);
    if (!UpdateFileServerXml(FileArkServiceName))
        return QString::fromUtf8(kFileArkFailed);
    if (!UpdateFileServerXml(OfflineServiceName))
        return QString::fromUtf8(kOfflineFailed);
    return QString();
}

void RestartFileServers()
{
    // The outer loop is the state, so both servers are stopped before either is started.
    for (bool start : {false, true})
        for (const char* name : {FileArkServiceName, OfflineServiceName})
            SwitchService(name, start, ServiceSwitchTries);
}
