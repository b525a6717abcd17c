/*
 * Runs an LDAP synchronisation through a provider object made by a loaded library. LoadProvider
 * loads the library once, if its file exists; StartSync sets Running, makes a new provider and
 * starts it. The end comes back through SyncDoneCallback, which queues OnLdapSyncDone to the
 * Receiver's thread, where Running is cleared and the user told.
 */
#include "QL_LDAPDLL.h"

#include "uCommon.h"
#include "uConfig.h"
#include "uDialogs.h"
#include "uIMRoot.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <dlfcn.h>

TQL_LDAPProviderLoader::TQL_LDAPProviderLoader(const QString& libraryPath, TQL_LDAPDLL* owner)
    : TDLL_Loader(libraryPath, false), Owner(owner)
{
    if (!libraryPath.isEmpty())
        Load();
}

TQL_LDAPProviderLoader::~TQL_LDAPProviderLoader()
{
    // The provider's code lies in the library, so it is released here, before the base class's
    // destructor runs.
    Provider = TLDAPProviderRef();
}

bool TQL_LDAPProviderLoader::BindExports()
{
    if (!Handle())
        return false;
    // A missing export leaves CreateIntf null and still counts as bound; the methods that make a
    // provider test the pointer.
    CreateIntf = reinterpret_cast<TQL_CreateIntf>(dlsym(Handle(), CreateIntfExport));
    return true;
}

TLDAPProviderRef TQL_LDAPProviderLoader::CreateProvider()
{
    IQL_LDAPCfgProviderIntf* intf = nullptr;
    if (CreateIntf)
        CreateIntf(&intf);
    return TLDAPProviderRef(intf);
}

bool TQL_LDAPProviderLoader::StartSync(const QString& adminLoginName)
{
    if (CreateIntf)
        Provider = CreateProvider();
    if (!Provider)
        return false;
    // The callback is in place before the start: a synchronisation that ends at
    // once still reports.
    Provider->SetOnSyncDone(&TQL_LDAPDLL::SyncDoneCallback, Owner);
    Provider->StartSync(adminLoginName.toUtf8().constData());
    return true;
}

IQL_LDAPCfgProviderIntf* TQL_LDAPProviderLoader::GetProviderIntf()
{
    if (!Provider && CreateIntf)
        Provider = CreateProvider();
    return Provider.get();
}

TQL_LDAPDLL::TQL_LDAPDLL() : Receiver(std::make_unique<QObject>()) {}

TQL_LDAPDLL::~TQL_LDAPDLL()
{
    try {
        // Releasing the provider waits for a synchronisation still running.
        ProviderLoader.reset();
    } catch (...) {
    }
}

void TQL_LDAPDLL::LoadProvider()
{
    if (ProviderLoader)
        return;
    const QString path = ConsolePath(LDAPProviderFile);
    if (!QFileInfo(path).isFile())
        return;
    ProviderLoader = std::make_unique<TQL_LDAPProviderLoader>(path, this);
}

bool TQL_LDAPDLL::StartSync()
{
    if (!ProviderLoader || Running)
        return false;
    // Set before the start, since the provider may report its end during the call; the queued
    // report then clears it later.
    Running = true;
    try {
        if (!ProviderLoader->StartSync(AdminLoginName))
            Running = false;
    } catch (...) {
        Running = false;
        throw;
    }
    return Running;
}

void TQL_LDAPDLL::SyncDoneCallback(void* context, bool success)
{
    auto* self = static_cast<TQL_LDAPDLL*>(context);
    if (!self)
        return;
    // The provider may call from another thread. If the Receiver is gone by then, Qt drops the
    // queued call.
    QMetaObject::invokeMethod(
        self->Receiver.get(), [self, success] { self->OnLdapSyncDone(success); },
        Qt::QueuedConnection);
}

void TQL_LDAPDLL::OnLdapSyncDone(bool success)
{
    // Cleared before the message box, so an open box does not make StartSync refuse a new run.
    Running = false;
    Dialogs().MessageBox(nullptr, success ? "LDAP同步成功" : "LDAP同步失败", CaptionHint,
                         TMsgIcon::None, MB_OK);
    if (UI_LDAPOper) {
        if (auto* button = UI_LDAPOper->findChild<QAbstractButton*>("btnUserTB"))
            button->setEnabled(true);
    }
    if (IMRoot)
        IMRoot->ReloadWebOrgPage();
}
