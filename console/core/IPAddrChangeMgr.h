// Address change detection. Holds its place in the root object until the manager is built.
#pragma once

class TQL_IPAddrChangeMgr {
public:
};
