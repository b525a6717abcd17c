// The drop-down of the user search, driven through its line edit.
#include "console_test.h"
#include "untSearchDropDown.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <memory>

namespace {

// Puts a search edit with its drop-down on a small form and fills the rows it searches. Tests send
// focus and key events to the edit, then read the list, the chosen keys and the count of focus
// callbacks.
class SearchDropDownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is created, so this comes ahead
        // of the form.
        TestApp();
        SetProcessAnsiCodePage(CP_GBK);
        rows_.Hint = QString::fromUtf8("查找用户(输入姓名或字母)");
        // Chosen for the search "zs": two names begin with it by their initials, one matches in
        // Latin letters, one contains it further in, and 王五 does not match.
        for (const char* name : {"王五", "张三", "Zsa Zsa", "张山", "李张三"}) {
            TDataCollectionItem& row = rows_.Add();
            row.SetText(QString::fromUtf8(name));
            row.Key = QString::fromUtf8(name);
        }
        rows_.OnSelect = [this](TDataCollectionItem& row) { chosen_ << row.Key; };
        rows_.OnEnterCallback = [this] { ++entered_; };
        form_ = std::make_unique<QWidget>();
        form_->resize(221, 350);
        // The form owns the edit through Qt's parent link, so the plain pointer must not be
        // deleted.
        edit_ = new QLineEdit(form_.get());
        edit_->setGeometry(4, 4, 190, 20);
        dropDown_ = new TSearchDropDown(rows_, edit_);
        form_->show();
    }

    // Sends the event straight to the edit, so the tests do not depend on the window system
    // granting the focus.
    void Focus(QEvent::Type type)
    {
        QFocusEvent event(type);
        QApplication::sendEvent(edit_, &event);
    }
    QStringList Shown() const
    {
        QStringList lines;
        for (int i = 0; i < dropDown_->List()->count(); ++i)
            lines << dropDown_->List()->item(i)->text();
        return lines;
    }

    // Declared before form_ and therefore destroyed after it: the drop-down refers to these rows.
    TDataCollection rows_;
    std::unique_ptr<QWidget> form_;  // after the application object
    QLineEdit* edit_ = nullptr;
    TSearchDropDown* dropDown_ = nullptr;
    QStringList chosen_;
    int entered_ = 0;
};

}  // namespace

TEST_F(SearchDropDownTest, TypingListsTheMatchesBelowTheEditAndEnterChoosesOne)
{
    EXPECT_EQ(edit_->text(), rows_.Hint) << "the hint shows before the edit has the focus";
    Focus(QEvent::FocusIn);
    EXPECT_EQ(edit_->text(), "");
    EXPECT_EQ(entered_, 1) << "the rows are rebuilt when the edit gets the focus";
    QTest::keyClicks(edit_, "zs");
    QListWidget* list = dropDown_->List();
    ASSERT_TRUE(list->isVisible());
    // Names that begin with the match come before 李张三, where it starts at the second character.
    EXPECT_EQ(Shown().join(','), QString::fromUtf8("张三,张山,Zsa Zsa,李张三"));
    // The edit covers y 4 to 23, so the list starts at 22 and overlaps its lower edge.
    EXPECT_EQ(list->geometry().top(), edit_->geometry().bottom() - 1);
    EXPECT_EQ(list->x(), edit_->x());

    QTest::keyClick(edit_, Qt::Key_Return);  // selects the first line
    EXPECT_TRUE(chosen_.isEmpty());
    QTest::keyClick(edit_, Qt::Key_Down);
    QTest::keyClick(edit_, Qt::Key_Down);
    QTest::keyClick(edit_, Qt::Key_Up);
    QTest::keyClick(edit_, Qt::Key_Return);
    EXPECT_EQ(chosen_, QStringList{QString::fromUtf8("张山")});
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(edit_->text(), "zs") << "arrow keys and Enter type nothing";
}

TEST_F(SearchDropDownTest, NoMatchCommasOrEscapeHideTheList)
{
    Focus(QEvent::FocusIn);
    QListWidget* list = dropDown_->List();
    for (const char* text : {",,", "qq", " "}) {
        edit_->clear();
        QTest::keyClicks(edit_, text);
        EXPECT_FALSE(list->isVisible()) << text;
    }
    edit_->clear();
    QTest::keyClicks(edit_, "z");
    ASSERT_TRUE(list->isVisible());
    QTest::keyClick(edit_, Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());
}

TEST_F(SearchDropDownTest, ListIsAtMostEightLinesHigh)
{
    // Added before the focus event and the typing, so the search sees them.
    for (int i = 0; i < 12; ++i)
        rows_.Add().SetText(QString("Anna%1").arg(i));
    Focus(QEvent::FocusIn);
    QTest::keyClicks(edit_, "anna");
    QListWidget* list = dropDown_->List();
    ASSERT_EQ(list->count(), 12);
    const int lineHeight = list->item(0)->sizeHint().height();
    EXPECT_GE(lineHeight, 17);
    // Twelve matches still give eight lines: at 17 pixels each, 8 * 17 + 5 = 141.
    EXPECT_EQ(list->height(), lineHeight * 8 + 5);
    EXPECT_GE(list->width(), edit_->width());
}

TEST_F(SearchDropDownTest, LeavingAnEmptyEditShowsTheHintAgain)
{
    Focus(QEvent::FocusIn);
    Focus(QEvent::FocusOut);
    EXPECT_EQ(edit_->text(), rows_.Hint);
    EXPECT_FALSE(dropDown_->List()->isVisible());
    // Getting the focus removes the hint first; otherwise the typed letters would be added to it.
    Focus(QEvent::FocusIn);
    QTest::keyClicks(edit_, "wang");
    Focus(QEvent::FocusOut);
    EXPECT_EQ(edit_->text(), "wang");
}
