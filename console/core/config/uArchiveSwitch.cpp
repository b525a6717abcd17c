/*
 * Keeps the archive flag in the client settings and carries it to the IM server: flag first, then
 * config.xml, then a restart, since the server reads the file when it starts.
 */
#include "uArchiveSwitch.h"

#include "uConfig.h"
#include "uSystem.h"
#include "uXMLCtrl.h"

#include <QDebug>

bool IsArchiveOn()
{
    return ReadIniValue(ClientConfigFile, "appservice", "IsOpenTarnwick")
               .compare(QLatin1String("1"), Qt::CaseInsensitive)
           == 0;
}

bool SwitchArchive(bool on)
{
    try {
        if (!WriteIniValue(ClientConfigFile, "appservice", "IsOpenTarnwick", on ? "1" : "0"))
            return false;
    } catch (const std::exception& e) {
        qWarning().noquote() << "archive switch:" << e.what();
        return false;
    }
    // A failure is only logged: the flag stays stored, the restart still runs and the answer is
    // true.
    try {
        UpdateTarnwickSwitch();
    } catch (const std::exception& e) {
        qWarning().noquote() << "archive switch: config.xml not written:" << e.what();
    }
    SwitchService(IMServerService, false, ArchiveRestartTries);
    SwitchService(IMServerService, true, ArchiveRestartTries);
    return true;
}
