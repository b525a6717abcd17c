/*
 * Makes the named labels and edits of small dialogs, colours their message line and recognises an
 * Enter press.
 */
#include "uDialogParts.h"

#include "QLSysUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

QLabel* MakeMessageLine(QWidget* parent, const char* objectName)
{
    auto* line = new QLabel(parent);
    line->setObjectName(objectName);
    line->setWordWrap(true);
    return line;
}

void ShowMessageLine(QLabel* line, const QString& text, bool red)
{
    // Starting from the line's own palette keeps its other colours.
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, ToQColor(red ? kMsgRed : kMsgGreen));
    line->setPalette(palette);
    line->setText(text);
}

bool IsEnter(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // The cast relies on the type test above; Key_Enter is the keypad's key.
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QLineEdit* MakeEdit(QWidget* parent, const char* objectName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    return edit;
}
