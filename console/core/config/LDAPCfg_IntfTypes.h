// The contract between the console and the LDAP plug-in (LDAP/LDAPCfgProvider.so).
//
// The plug-in exports "CreateIntf", which makes a provider object and hands out its
// IQL_LDAPCfgProviderIntf with one reference for the caller. The interface keeps the
// slot order below: the three reference operations, then ten methods. Texts cross
// the boundary as NUL-terminated UTF-8; the completion callback is a plain function
// with a context pointer, and the plug-in may call it from any thread.
#pragma once

#include <cstdint>

struct TQL_GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

inline bool operator==(const TQL_GUID& a, const TQL_GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

// {2CDD5336-6D17-470C-BA50-32ECBF18AF61}
inline constexpr TQL_GUID IID_IQL_LDAPCfgProviderIntf = {
    0x2CDD5336, 0x6D17, 0x470C, {0xBA, 0x50, 0x32, 0xEC, 0xBF, 0x18, 0xAF, 0x61}};
// The base interface.
inline constexpr TQL_GUID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr std::int32_t QL_S_OK = 0;
inline constexpr std::int32_t QL_E_NOINTERFACE = static_cast<std::int32_t>(0x80004002);

// The automatic synchronisation's schedule.
struct TQL_LDAPSyncSvcParam {
    std::int32_t Hour = 0;  // hour of the day
    char Period[16] = {};   // UTF-8; the console writes "Day"
};

// Called once when a synchronisation has ended.
using TQL_OnSyncDone = void (*)(void* context, bool success);

class IQL_LDAPCfgProviderIntf {
public:
    virtual std::int32_t QueryInterface(const TQL_GUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    // Frees the object with the last reference; a synchronisation still running is
    // waited for first.
    virtual std::uint32_t Release() = 0;

    // 1: starts a synchronisation for the administrator's account and returns.
    virtual void StartSync(const char* adminAccount) = 0;
    // 2: asks a running synchronisation to end early.
    virtual void StopSync() = 0;
    // 3: the callback of the synchronisations started after it.
    virtual void SetOnSyncDone(TQL_OnSyncDone callback, void* context) = 0;
    // 4, 5: automatic daily synchronisation.
    virtual bool GetAutoSync() = 0;
    virtual void SetAutoSync(bool on) = 0;
    // 6, 7: its schedule.
    virtual void SetSyncParam(const TQL_LDAPSyncSvcParam& param) = 0;
    virtual void GetSyncParam(TQL_LDAPSyncSvcParam& param) = 0;
    // 8: a synchronisation runs.
    virtual bool IsSyncing() = 0;
    // 9: 1 when the last synchronisation succeeded, 0 when it failed, -1 before any.
    virtual std::int32_t LastSyncResult() = 0;
    // 10: the plug-in's version text.
    virtual const char* Version() = 0;

protected:
    ~IQL_LDAPCfgProviderIntf() = default;
};

// The export "CreateIntf".
using TQL_CreateIntf = void (*)(IQL_LDAPCfgProviderIntf** intf);
inline constexpr const char* CreateIntfExport = "CreateIntf";
