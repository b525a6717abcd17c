// The LDAP plug-in: loaded at start from LDAP/LDAPCfgProvider.so of the console
// folder when it is there, and reached through the provider interface its
// "CreateIntf" hands out (LDAPCfg_IntfTypes.h). The console starts a
// synchronisation with it and learns when it has ended; the LDAP page reads and
// writes the automatic schedule through GetProviderIntf.
#pragma once

#include "LDAPCfg_IntfTypes.h"
#include "ql_DLL_Loader.h"

#include <QObject>
#include <QString>

#include <memory>

// The plug-in's file in the console folder.
inline constexpr const char* LDAPProviderFile = "LDAP/LDAPCfgProvider.so";

// One reference to a provider interface.
class TLDAPProviderRef {
public:
    TLDAPProviderRef() = default;
    // Takes over the reference the plug-in handed out.
    explicit TLDAPProviderRef(IQL_LDAPCfgProviderIntf* adopted) : Intf(adopted) {}
    TLDAPProviderRef(const TLDAPProviderRef& other) : Intf(other.Intf)
    {
        if (Intf)
            Intf->AddRef();
    }
    TLDAPProviderRef& operator=(TLDAPProviderRef other)
    {
        std::swap(Intf, other.Intf);
        return *this;
    }
    ~TLDAPProviderRef()
    {
        if (Intf)
            Intf->Release();
    }
    IQL_LDAPCfgProviderIntf* operator->() const { return Intf; }
    IQL_LDAPCfgProviderIntf* get() const { return Intf; }
    explicit operator bool() const { return Intf != nullptr; }

private:
    IQL_LDAPCfgProviderIntf* Intf = nullptr;
};

class TQL_LDAPDLL;

class TQL_LDAPProviderLoader : public TDLL_Loader {
public:
    // Loads the library at once.
    TQL_LDAPProviderLoader(const QString& libraryPath, TQL_LDAPDLL* owner);
    // The interface is released before the library goes.
    ~TQL_LDAPProviderLoader() override;

    // The address of "CreateIntf" (null when the library has none).
    bool BindExports() override;
    // A new provider object for this synchronisation, its completion callback set,
    // then its StartSync with the administrator's login name. False when there is
    // no provider.
    bool StartSync(const QString& adminLoginName);
    // The provider held, created on first use; null without "CreateIntf".
    IQL_LDAPCfgProviderIntf* GetProviderIntf();

private:
    TLDAPProviderRef CreateProvider();

    TLDAPProviderRef Provider;
    TQL_CreateIntf CreateIntf = nullptr;
    TQL_LDAPDLL* Owner;
};

class TQL_LDAPDLL {
public:
    TQL_LDAPDLL();
    ~TQL_LDAPDLL();
    TQL_LDAPDLL(const TQL_LDAPDLL&) = delete;
    TQL_LDAPDLL& operator=(const TQL_LDAPDLL&) = delete;

    // Loads the plug-in when its file exists and no loader exists yet.
    void LoadProvider();
    // Starts a synchronisation for the logged-in administrator. Refused (false) while
    // one runs, and without a plug-in.
    bool StartSync();
    bool SyncRunning() const { return Running; }
    TQL_LDAPProviderLoader* Loader() const { return ProviderLoader.get(); }
    // The provider the schedule is read and written through; null without a plug-in.
    IQL_LDAPCfgProviderIntf* ProviderIntf() const
    {
        return ProviderLoader ? ProviderLoader->GetProviderIntf() : nullptr;
    }

    // The plug-in's completion, on any thread: handed to the user-interface thread.
    static void SyncDoneCallback(void* context, bool success);
    // On the user-interface thread: tells the administrator, enables the LDAP page's
    // sync button again and reloads the organisation web page.
    void OnLdapSyncDone(bool success);

private:
    // Lives on the user-interface thread; completions queued to it are dropped
    // when the holder goes. Declared first: it goes after the loader.
    std::unique_ptr<QObject> Receiver;
    std::unique_ptr<TQL_LDAPProviderLoader> ProviderLoader;
    bool Running = false;
};
