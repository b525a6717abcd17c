// Organisation lists and user lookup. Holds its place in the root object until the manager is built.
#pragma once

class TOrgMgr {
public:
};
