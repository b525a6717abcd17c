// The recording stand-ins of the system, the dialogs and the shell, put in use
// together for a test's lifetime; and the message line of a small dialog as a test
// reads it.
#pragma once

#include "QLSysUtils.h"
#include "dialogs_fake.h"
#include "shell_fake.h"
#include "system_fake.h"
#include "uDialogParts.h"

#include <QLabel>

#include <string>
#include <utility>

struct TRecordingFakes {
    TRecordingSystem system;
    TSystemScope systemScope{&system};
    TRecordingDialogs dialogs;
    TDialogsScope dialogsScope{&dialogs};
    TRecordingShell shell;
    TShellScope shellScope{&shell};
};

// The message line's text, and whether it is red.
inline std::pair<std::string, bool> MessageLine(const QLabel* line)
{
    const QColor colour = line->palette().color(QPalette::WindowText);
    return {line->text().toStdString(), colour == ToQColor(kMsgRed)};
}
