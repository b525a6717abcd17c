/*
 * Installs, starts and stops the suite's services in batches, driven by the installer table and
 * the start and stop orders. Each batch first asks BatchRefused and does nothing while another
 * wait runs. The push service takes part only when its program file exists. Starting and stopping
 * swallow exceptions, so callers learn of no failure there.
 */
#include "uSuiteServices.h"

#include "uSystem.h"

#include <QDebug>
#include <QFileInfo>

#include <stdexcept>

namespace {

// A batch does nothing while another service or script wait runs: it would run
// inside that wait's event loop.
bool BatchRefused(const char* batch)
{
    if (!IsWaitRunning())
        return false;
    qWarning() << "refused while another wait runs:" << batch;
    return true;
}

bool IsPushService(const char* name)
{
    return QString(name) == PushMsgServiceName;
}

const TServiceInstaller& InstallerOf(const char* service)
{
    for (const TServiceInstaller& installer : ServiceInstallers) {
        if (QString(installer.service) == service)
            return installer;
    }
    // Reached only when ServiceInstallers lacks the name; InstallMySqlService lets the exception
    // through to its caller.
    throw std::logic_error("no installer for a service of the suite");
}

void StartWhenNotRunning(const QString& name)
{
    if (!IsServiceRunning(name))
        SwitchService(name, true, ServiceSwitchTries);
}

void StartBatch(const TSuiteServices& services, bool withSMS)
{
    try {
        // Read once, so the whole pass works with one answer even if the file appears or goes
        // meanwhile.
        const bool push = services.HasPushMsgService();
        for (const char* name : ServiceStartOrder) {
            if (push || !IsPushService(name))
                StartWhenNotRunning(name);
        }
        if (withSMS)
            StartWhenNotRunning(SMSServiceName);
        System().Pause(100);
    } catch (...) {
        // A failing step ends the batch; nothing is shown.
    }
}

}  // namespace

bool TSuiteServices::HasPushMsgService() const
{
    return QFileInfo::exists(ConsoleFolderPath() + PushMsgProgram);
}

void TSuiteServices::InstallServices()
{
    if (BatchRefused("install services"))
        return;
    const bool push = HasPushMsgService();
    for (const TServiceInstaller& installer : ServiceInstallers) {
        if (IsPushService(installer.service) && !push)
            continue;
        // Registered services are left alone, so the batch can be repeated and only fills gaps.
        if (ServiceExists(installer.service))
            continue;
        const QString home =
            installer.inIMServerFolder ? IMServerFolderPath() : ConsoleFolderPath();
        const QString folder = home + installer.folder;
        // A failed script is logged and the loop goes on with the next installer.
        if (!RunFile(installer.script, folder))
            qWarning().noquote() << "install script of" << installer.service
                                 << "failed:" << folder + installer.script;
    }
}

bool TSuiteServices::InstallMySqlService()
{
    if (BatchRefused("install the database service"))
        return false;
    const TServiceInstaller& mysql = InstallerOf(MySqlServiceName);
    return RunFileInFolder(mysql.script, ConsoleFolderPath() + mysql.folder);
}

void TSuiteServices::StartAllServices()
{
    if (!BatchRefused("start all services"))
        StartBatch(*this, true);
}

void TSuiteServices::StartServicesExceptSMS()
{
    if (!BatchRefused("start services"))
        StartBatch(*this, false);
}

void TSuiteServices::StartSMSService()
{
    if (!BatchRefused("start the SMS service"))
        StartWhenNotRunning(SMSServiceName);
}

void TSuiteServices::StartService(const QString& name)
{
    if (BatchRefused("start a service"))
        return;
    try {
        StartWhenNotRunning(name);
        // The state is read again here: a second start is tried only if the first left the service
        // not running.
        StartWhenNotRunning(name);
    } catch (...) {
    }
}

void TSuiteServices::StopAllServices()
{
    if (BatchRefused("stop all services"))
        return;
    try {
        const bool push = HasPushMsgService();
        // Every stop is requested whatever the service's state, and its result is ignored; only an
        // exception cuts the pass short.
        for (const char* name : ServiceStopOrder) {
            if (push || !IsPushService(name))
                SwitchService(name, false, ServiceSwitchTries);
        }
    } catch (...) {
    }
}
