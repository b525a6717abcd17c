// Pieces of the small dialogs: the one-line message (a failure in red, progress
// and success in green) and named edits.
#pragma once

#include "uShareTypes.h"

class QEvent;
class QLabel;
class QLineEdit;
class QString;
class QWidget;

inline constexpr TColor kMsgRed = 0x0000FF;
inline constexpr TColor kMsgGreen = 0x008000;

// A label of that name for the message line, empty.
QLabel* MakeMessageLine(QWidget* parent, const char* objectName);
// The text in red when `red`, else in green.
void ShowMessageLine(QLabel* line, const QString& text, bool red);
// A press of Return or Enter.
bool IsEnter(QEvent* event);
// An edit of that name.
QLineEdit* MakeEdit(QWidget* parent, const char* objectName);
