// SMS-centre account. Holds its place in the root object until the manager is built.
#pragma once

class TSMSMgr {
public:
};
