// Restore engine. Holds its place in the root object until the engine is built.
#pragma once

class TDataRestoreMgr {
public:
    // Loads the restore history; nothing to load yet.
    void LoadHistory() {}
};
