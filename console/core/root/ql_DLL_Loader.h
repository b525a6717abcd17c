// A shared library loaded by path, with its exports bound by a derived loader.
#pragma once

#include <QString>

class TDLL_Loader {
public:
    // Stores the path; loads the library when the path is not empty and `load` is set
    // (a derived loader passes false and loads from its own constructor, so that its
    // BindExports takes part).
    explicit TDLL_Loader(const QString& libraryPath, bool load = true);
    virtual ~TDLL_Loader();
    TDLL_Loader(const TDLL_Loader&) = delete;
    TDLL_Loader& operator=(const TDLL_Loader&) = delete;

    // Takes the library already in the process, or loads the file when it exists,
    // then binds the exports. Errors leave it unloaded; false then.
    virtual bool Load();
    virtual void Unload();
    // True when a library is there; a derived loader looks its exports up.
    virtual bool BindExports();

    QString LibraryPath() const { return Path; }
    bool Loaded() const { return IsLoaded; }

protected:
    void* Handle() const { return ModuleHandle; }

private:
    QString Path;
    bool IsLoaded = false;
    void* ModuleHandle = nullptr;
};
