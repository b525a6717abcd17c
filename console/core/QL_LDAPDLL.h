// Holder of the LDAP plug-in. Holds its place in the root object until the plug-in binding is built.
#pragma once

class TQL_LDAPDLL {
public:
    // Loads the plug-in when present; without the binding there is nothing to load.
    bool LoadProvider() { return false; }
};
