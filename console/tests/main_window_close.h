// The main window's close question, answered by the recording dialogs: Enter and
// Cancel keep the console and its root object, OK frees the root object.
#pragma once

#include "dialogs_fake.h"
#include "uIMRoot.h"

#include <QWidget>

#include <gtest/gtest.h>

inline void ExpectCloseAskedCancelledThenConfirmed(QWidget* main, TRecordingDialogs& dialogs)
{
    dialogs.calls.clear();
    // Enter on the question keeps the console, as Cancel does.
    for (int answer : {TRecordingDialogs::kEnter, int(MB_CANCEL)}) {
        dialogs.answer = answer;
        EXPECT_FALSE(main->close()) << answer;
        EXPECT_TRUE(IMRoot);
    }
    dialogs.answer = MB_OK;
    EXPECT_TRUE(main->close());
    EXPECT_FALSE(IMRoot);
    EXPECT_EQ(dialogs.calls, QStringList(3, "提示|您确认退出Quillon服务器管理中心?"));
    EXPECT_EQ(dialogs.icons.last(), TMsgIcon::Question);
}
