// A control as assistive technology sees it, with a Press action (first among its
// actions while the control is enabled) that does what a click does.
#pragma once

#include <QAccessibleWidget>

class TQLPressAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QStringList actionNames() const override;
    void doAction(const QString& name) override;

protected:
    // What a press does.  It runs queued, after the caller has its answer: a click
    // that opens a modal dialog must not hold that answer back until the dialog closes.
    virtual void Pressed() = 0;
};
