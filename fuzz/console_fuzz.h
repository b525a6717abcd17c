// What the console's fuzz targets share: a console folder of the process in
// the console's code page, as the console runs.
#pragma once

#include "fuzz_input.h"
#include "uConfig.h"
#include "win_types.h"

#include <QByteArray>
#include <QString>

namespace quillon::fuzz {

// Makes ConsoleFolder a folder of the scratch tree (.../QuillonAppServer/) and
// the process code page GBK; once.
inline void UseConsoleFolder()
{
    static const bool ready = [] {
        SetProcessAnsiCodePage(CP_GBK);
        ConsoleFolder = QString::fromStdString(ScratchFolder()) + "/QuillonAppServer/";
        return true;
    }();
    (void)ready;
}

inline QByteArray Bytes(const std::string& part)
{
    return QByteArray(part.data(), qsizetype(part.size()));
}

// Writes bytes to a file below the console folder.
inline void WriteConsoleFile(const QString& relative, const std::string& bytes)
{
    WriteFile(ConsolePath(relative).toStdString(), bytes);
}

}  // namespace quillon::fuzz
