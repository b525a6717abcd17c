/*
 * Opens a shared library with dlopen and holds its handle until Unload or destruction. Load runs
 * the virtual BindExports before it marks the library loaded, so an exception there closes the
 * handle again.
 */
#include "ql_DLL_Loader.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

TDLL_Loader::TDLL_Loader(const QString& libraryPath, bool load) : Path(libraryPath)
{
    if (load && !Path.isEmpty())
        Load();
}

TDLL_Loader::~TDLL_Loader()
{
    TDLL_Loader::Unload();
}

bool TDLL_Loader::Load()
{
    if (IsLoaded)
        return true;
    const QByteArray file = QFile::encodeName(Path);
    try {
        // RTLD_NOLOAD answers only for a library already in the process, yet it takes a reference,
        // which the dlclose in Unload gives back.
        ModuleHandle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!ModuleHandle) {
            if (!QFileInfo(Path).isFile())
                return false;
            ModuleHandle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
            if (!ModuleHandle)
                return false;
        }
        // The answer is not used: a library without the export still counts as loaded.
        BindExports();
        IsLoaded = true;
    } catch (...) {
        if (ModuleHandle)
            dlclose(ModuleHandle);
        ModuleHandle = nullptr;
        IsLoaded = false;
    }
    return IsLoaded;
}

void TDLL_Loader::Unload()
{
    if (!IsLoaded)
        return;
    if (ModuleHandle)
        dlclose(ModuleHandle);
    ModuleHandle = nullptr;
    IsLoaded = false;
}

bool TDLL_Loader::BindExports()
{
    return ModuleHandle != nullptr;
}
