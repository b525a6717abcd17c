// What the root object keeps of the settings while the console runs: the branding
// read at start, the public-address flag and the storage mode of the user
// passwords. RootSettings() answers the console's root object; null while there
// is none.
#pragma once

#include "uRootLink.h"

class TQL_OEMMgr;

class TConsoleSettings {
public:
    virtual ~TConsoleSettings() = default;

    // The branding read at start; null while the root object has not made it.
    virtual const TQL_OEMMgr* Branding() const = 0;
    // ClientConfig.db [appservice] WLan_ip was not empty when last loaded: clients
    // reach the servers at the public address.
    virtual bool UsesPublicAddress() const = 0;
    // Public-address flag := ClientConfig.db [appservice] WLan_ip is not empty.
    virtual void LoadWLanFlag() = 0;
    // The user passwords are stored as MD5 digests, so logins compare digests.
    virtual void SetMD5Login(bool md5) = 0;
};

inline TConsoleSettings* RootSettings()
{
    return TRootLink<TConsoleSettings>::Get();
}
