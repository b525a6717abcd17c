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
// With `shot`, a picture of the box is saved under that name first.
void PressOnBox(Qt::Key key, QStringList* texts = nullptr, const QString& shot = {})
{
    QTimer::singleShot(0, [key, texts, shot] {
        QWidget* box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; });
        if (!box)
            return;
        if (!shot.isEmpty())
            SaveShot(box, shot);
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

// The console's two questions whose Enter must not confirm, as the administrator sees them.
TEST(MessageBoxTest, ExitAndGroupDeletionQuestionsAnswerEnterWithTheirSafeButton)
{
    TestApp();
    TQtDialogs dialogs;
    const struct {
        const char* text;
        const char* caption;
        int buttons;
        int answer;
        const char* shot;
    } cases[] = {
        {"您确认退出Quillon服务器管理中心?", "提示", MB_OK | MB_CANCEL | MB_DEFBUTTON2, MB_CANCEL, "box-exit"},
        {"您确认删除群组 [销售部]?", "服务器管理", MB_YES | MB_NO | MB_DEFBUTTON2, MB_NO, "box-delete-group"},
    };
    for (const auto& c : cases) {
        PressOnBox(Qt::Key_Return, nullptr, c.shot);
        EXPECT_EQ(dialogs.MessageBox(nullptr, c.text, c.caption, TMsgIcon::Question, c.buttons), c.answer) << c.text;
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
