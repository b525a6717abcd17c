// Reaching the stand-in LDAP plug-in the console has loaded: its StandIn* controls
// (hold synchronisations, choose their result, read what happened).
#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <dlfcn.h>

// The function `name` of the plug-in loaded from `library`; null (and a failure)
// when the console has not loaded it.
template <class F>
F StandInFunction(const QString& library, const char* name)
{
    void* handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "the plug-in is not loaded";
    if (!handle)
        return nullptr;
    F f = reinterpret_cast<F>(dlsym(handle, name));
    dlclose(handle);
    return f;
}
