// What the console asks of the user: message boxes, file and folder choices, and
// opening an address in the desktop's browser.
//
// Managers and pages call Dialogs(). The real implementation shows Qt dialogs; tests
// put a recording fake in its place (TDialogsScope) that answers each question as
// the test set it up and shows nothing.
#pragma once

#include "uInUse.h"

#include <QString>

class QWidget;

enum class TMsgIcon { None, Information, Warning, Error, Question };

// Buttons of a message box, and the one the user chose.
enum TMsgButton : int {
    MB_OK = 0x1,
    MB_CANCEL = 0x2,
    MB_YES = 0x4,
    MB_NO = 0x8,
    // Not buttons: the default button is the second or third of those offered, in the
    // order OK, Yes, No, Cancel (otherwise the first).
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};

// The button that Enter chooses in a box offering `buttons` (with its default flag).
int DefaultButton(int buttons);

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A modal message box; `owner` null: application-modal without owner. Answers
    // the button chosen (the escape answer when the box was closed otherwise).
    virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                           TMsgIcon icon, int buttons) = 0;
    // Chosen file to open or save, chosen folder; empty when cancelled.
    virtual QString OpenFileName(QWidget* owner, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* owner, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString SelectFolder(QWidget* owner, const QString& caption,
                                 const QString& folder) = 0;
    // Hands the address to the desktop's browser; false when nothing took it.
    virtual bool OpenURL(const QString& url) = 0;
};

// The Qt dialogs.
class TQtDialogs : public TDialogs {
public:
    int MessageBox(QWidget* owner, const QString& text, const QString& caption, TMsgIcon icon,
                   int buttons) override;
    QString OpenFileName(QWidget* owner, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString SaveFileName(QWidget* owner, const QString& caption, const QString& folder,
                         const QString& filter) override;
    QString SelectFolder(QWidget* owner, const QString& caption, const QString& folder) override;
    bool OpenURL(const QString& url) override;
};

// The TDialogs in use.
TDialogs& Dialogs();
// Puts `dialogs` in use for its lifetime (tests), then the previous one again.
using TDialogsScope = TInUseScope<TDialogs>;

// Captions of the console's message boxes.
inline constexpr const char* CaptionAdmin = "服务器管理";
inline constexpr const char* CaptionHint = "提示";
inline constexpr const char* CaptionWarning = "警告";
inline constexpr const char* CaptionError = "错误提示";

// Application-modal warning box with an OK button, caption "错误提示".
void ShowWarning(const QString& text);
// The same with the caption "警告".
void ShowWarning2(const QString& text);
