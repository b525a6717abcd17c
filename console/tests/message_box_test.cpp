// The console's real message box: the buttons it offers answer as chosen, and a
// question that changes much makes Cancel its default, so Enter does not confirm it.
#include "console_test.h"
#include "uDialogs.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// Presses a key on the message box once it is up.
void PressOnBox(Qt::Key key)
{
    QTimer::singleShot(0, [key] {
        QWidget* box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; });
        if (box)
            QTest::keyClick(box, key);
    });
}

}  // namespace

TEST(MessageBoxTest, EnterChoosesTheDefaultButton)
{
    TestApp();
    TQtDialogs dialogs;
    const struct {
        int buttons;
        Qt::Key key;
        int answer;
    } cases[] = {
        {MB_OK | MB_CANCEL | MB_DEFCANCEL, Qt::Key_Return, MB_CANCEL},
        {MB_OK | MB_CANCEL | MB_DEFCANCEL, Qt::Key_Escape, MB_CANCEL},
        {MB_OK | MB_CANCEL, Qt::Key_Return, MB_OK},
        {MB_OK | MB_DEFCANCEL, Qt::Key_Return, MB_OK},  // no Cancel to make default
    };
    for (const auto& c : cases) {
        PressOnBox(c.key);
        EXPECT_EQ(dialogs.MessageBox(nullptr, "text", "caption", TMsgIcon::Question, c.buttons),
                  c.answer)
            << c.buttons << " key " << c.key;
    }
}
