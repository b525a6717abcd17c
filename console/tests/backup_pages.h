// Driving the backup page and its dialogs in a test: named children found,
// buttons clicked, label and edit texts read, and the wait for a manager's
// worker whose last message has reached its dialog.
#pragma once

#include "uDataTask.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace backup_pages {

template <class T = QWidget>
T* Child(QWidget* form, const char* name)
{
    T* child = form ? form->findChild<T*>(name) : nullptr;
    EXPECT_TRUE(child) << name;
    return child;
}

inline void Click(QWidget* form, const char* name)
{
    if (auto* button = Child<QAbstractButton>(form, name))
        QTest::mouseClick(button, Qt::LeftButton);
}

inline QString Text(QWidget* form, const char* name)
{
    if (auto* label = form->findChild<QLabel*>(name))
        return label->text();
    auto* edit = Child<QLineEdit>(form, name);
    return edit ? edit->text() : QString();
}

// The worker has ended and every message it posted has reached the dialog, its
// last one enabling the run button again.
inline bool Idle(TDataTask* task, QWidget* form, const char* runButton, int timeoutMs = 120000)
{
    if (!QTest::qWaitFor([&] { return !task->Running(); }, timeoutMs))
        return false;
    QCoreApplication::sendPostedEvents();
    return Child<QWidget>(form, runButton)->isEnabled();
}

}  // namespace backup_pages
