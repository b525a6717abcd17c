// A recording stand-in for the console's dialogs: every question is recorded as
// "caption|text" (message boxes) or "open|caption" and the like, and answered from
// what the test set up; nothing is shown.
#pragma once

#include "uDialogs.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <functional>

class TRecordingDialogs : public TDialogs {
public:
    int MessageBox(QWidget* owner, const QString& text, const QString& caption, TMsgIcon icon,
                   int buttons) override
    {
        calls << caption + "|" + text;
        icons << icon;
        buttonSets << buttons;
        owners << owner;
        onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
        if (onMessageBox)
            onMessageBox();
        if (answer == kEnter)
            return DefaultButton(buttons);
        return (answer & buttons) ? answer : MB_OK;
    }
    QString OpenFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        calls << "open|" + caption;
        return chosenFile;
    }
    QString SaveFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        calls << "save|" + caption;
        return chosenFile;
    }
    QString SelectFolder(QWidget*, const QString& caption, const QString&) override
    {
        calls << "folder|" + caption;
        return chosenFile;
    }
    bool OpenURL(const QString& url) override
    {
        calls << "url|" + url;
        return true;
    }

    QStringList calls;
    QList<TMsgIcon> icons;
    QList<int> buttonSets;             // the buttons (and flags) each message box offered
    QList<QWidget*> owners;
    bool onUiThread = true;            // every message box came on the user-interface thread
    // Answered like Enter on the real box: its default button.
    static constexpr int kEnter = -1;
    int answer = MB_OK;                // the button a message box answers, when offered, or kEnter
    QString chosenFile;                // answer of the file and folder choices
    std::function<void()> onMessageBox;
};
