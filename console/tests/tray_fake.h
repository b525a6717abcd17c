// A recording stand-in for the desktop's notification area: every call to it is
// noted in the state the test owns, which also says whether a tray exists.
#pragma once

#include "PellowTrayIcon.h"

#include <QStringList>

class RecordingTrayShell : public ITrayShell {
public:
    struct State {
        QStringList calls;
        QIcon shown;
        bool available = true;
        bool acceptBalloons = true;
        bool cursorReadable = true;
        QPoint cursor{5, 5};
        QMenu* menu = nullptr;
    };
    explicit RecordingTrayShell(State& state) : s_(state) {}
    bool Available() const override { return s_.available; }
    void Add(const QIcon& icon, const QString& tip) override
    {
        s_.shown = icon;
        s_.calls << "add " + tip;
    }
    void Modify(const QIcon& icon, const QString& tip) override
    {
        s_.shown = icon;
        s_.calls << "modify " + tip;
    }
    void Delete() override { s_.calls << "delete"; }
    bool ShowBalloon(const QString& title, const QString& text, TBalloonFlags flags,
                     int timeoutMs) override
    {
        s_.calls << QString("balloon %1|%2|%3|%4").arg(title, text).arg(flags).arg(timeoutMs);
        return s_.acceptBalloons;
    }
    void SetMenu(QMenu* menu) override { s_.menu = menu; }
    bool CursorPos(QPoint& p) const override
    {
        p = s_.cursor;
        return s_.cursorReadable;
    }

private:
    State& s_;
};
