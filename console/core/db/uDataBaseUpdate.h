// Schema-update object of the root object: it has no state and no operations.
#pragma once

class TDataBaseUpdate {
public:
};
