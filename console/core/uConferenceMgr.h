// Conference room administration. Holds its place in the root object until the manager is built.
#pragma once

class TConferMgr {
public:
};
