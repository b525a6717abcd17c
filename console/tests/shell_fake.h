// A recording stand-in for the desktop shell: the targets it was asked to open.
#pragma once

#include "uWebLinks.h"

#include <QStringList>

class TRecordingShell : public TShell {
public:
    void Open(const QString& target) override { opened << target; }
    QStringList opened;
};
