// Backup engine. Holds its place in the root object until the engine is built.
#pragma once

class TDataBackupMgr {
public:
    // Loads the backup history; nothing to load yet.
    void LoadHistory() {}
};
