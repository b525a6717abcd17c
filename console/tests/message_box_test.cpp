// The console's real message box: the buttons it offers answer as chosen, and a
// question that changes much makes its second or third button (Cancel, No) the
// default, so Enter does not confirm it.
#include "console_test.h"
#include "uDialogs.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// Presses a key on the message box once it is up; `texts` receives its buttons' texts.
void PressOnBox(Qt::Key key, QStringList* texts = nullptr)
{
    QTimer::singleShot(0, [key, texts] {
        QWidget* box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; });
        if (!box)
            return;
        if (texts)
            for (QAbstractButton* button : static_cast<QMessageBox*>(box)->buttons())
                texts->append(button->text());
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
        {MB_OK | MB_CANCEL | MB_DEFBUTTON2, Qt::Key_Return, MB_CANCEL},
        {MB_OK | MB_CANCEL | MB_DEFBUTTON2, Qt::Key_Escape, MB_CANCEL},
        {MB_OK | MB_CANCEL, Qt::Key_Return, MB_OK},
        {MB_OK | MB_DEFBUTTON2, Qt::Key_Return, MB_OK},  // no second button to make default
        {MB_YES | MB_NO, Qt::Key_Return, MB_YES},
        {MB_YES | MB_NO, Qt::Key_Escape, MB_NO},
        {MB_YES | MB_NO | MB_DEFBUTTON2, Qt::Key_Return, MB_NO},
        {MB_YES | MB_NO | MB_CANCEL | MB_DEFBUTTON2, Qt::Key_Return, MB_NO},
        {MB_YES | MB_NO | MB_CANCEL | MB_DEFBUTTON3, Qt::Key_Return, MB_CANCEL},
        {MB_YES | MB_NO | MB_CANCEL, Qt::Key_Return, MB_YES},
    };
    for (const auto& c : cases) {
        PressOnBox(c.key);
        EXPECT_EQ(dialogs.MessageBox(nullptr, "text", "caption", TMsgIcon::Question, c.buttons),
                  c.answer)
            << c.buttons << " key " << c.key;
    }
}

TEST(MessageBoxTest, ButtonsReadInChinese)
{
    TestApp();
    TQtDialogs dialogs;
    const struct {
        int buttons;
        QStringList texts;
    } cases[] = {
        {MB_OK | MB_CANCEL, {"确定", "取消"}},
        {MB_YES | MB_NO, {"是(&Y)", "否(&N)"}},
        {0, {"确定"}},
    };
    for (const auto& c : cases) {
        QStringList texts;
        PressOnBox(Qt::Key_Escape, &texts);
        dialogs.MessageBox(nullptr, "text", "caption", TMsgIcon::Question, c.buttons);
        texts.sort();
        QStringList expected = c.texts;
        expected.sort();
        EXPECT_EQ(texts, expected) << c.buttons;
    }
}
