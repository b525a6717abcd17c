// How the root object makes the pages and dialogs it hosts: one factory per form
// class, looked up by class name. A page's unit puts its factory into the table of
// uPageHost.cpp; until then the class has none and its creator does nothing.
// Tests put small forms of their own in place with TFormFactoryScope.
//
// What the root object asks of a form beyond creating it goes by the names the
// forms carry: child widgets by objectName (the status page's "Btn_refStatus", the
// LDAP page's "btnUserTB", the address dialog's "IpEdt", "lblTip", "Label1",
// "btnCancel", the download page's timer "TimerLoad"), operations as slots or
// Q_INVOKABLE methods ("ResetFocus", "ReloadPage", "UpdateSaveCaption",
// "ShowServerPage", "FinishGuide", "UpdateLoginState"), and values handed to a dialog
// as properties ("ButtonName", "RepairText", "ServiceTitle").
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Makes a form of the class; `owner` is the main window for owned dialogs, else null.
using TFormFactory = std::function<QWidget*(QWidget* owner)>;

// The factory of a form class; empty while the class has none.
TFormFactory FormFactory(const QString& className);

// Puts a factory in place of a class's own for its lifetime (tests).
class TFormFactoryScope {
public:
    TFormFactoryScope(const QString& className, TFormFactory factory);
    ~TFormFactoryScope();
    TFormFactoryScope(const TFormFactoryScope&) = delete;
    TFormFactoryScope& operator=(const TFormFactoryScope&) = delete;

private:
    QString className_;
};

// The text the repair dialog shows for a status-page button; empty for any other name.
QString RepairText(const QString& buttonName);

// What the address dialog is handed for a configuration button.
struct TConfigIPRequest {
    QString Address;       // the address configured now
    QString ServiceTitle;
    QString Tip;           // lblTip, when not empty
    QString Label;         // Label1, when not empty
    bool ShowCancel = false;
};
// Empty values for any name but the seven configuration buttons.
TConfigIPRequest ConfigIPRequest(const QString& buttonName);
