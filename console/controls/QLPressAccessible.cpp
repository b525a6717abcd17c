#include "QLPressAccessible.h"

#include <QMetaObject>
#include <QWidget>

QStringList TQLPressAccessible::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    if (widget()->isEnabled())
        names.prepend(pressAction());
    return names;
}

void TQLPressAccessible::doAction(const QString& name)
{
    if (name != pressAction()) {
        QAccessibleWidget::doAction(name);
        return;
    }
    // The widget is the context: the interface lives as long as the widget does.
    QMetaObject::invokeMethod(widget(), [this] { Pressed(); }, Qt::QueuedConnection);
}
