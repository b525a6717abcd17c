// The client-skin page: its toolbar and its three option groups, closed at first,
// each opened and closed again by its head; and the forms the console makes for
// the password, skin and information-security classes.
#include "console_test.h"
#include "QL_UI_ModifyAdminPsw.h"
#include "uOthers.h"
#include "uPageHost.h"
#include "uPwdEncode.h"
#include "uUserSkin.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

// Works the client-skin page through real mouse clicks and makes four forms by class name through
// FormFactory. Widgets are looked up by object name, a group's head and body being its name plus
// "_Head" and "_Body", so renaming one in the page breaks these tests. Label texts are compared as
// a list, order included.
class UserSkinTest : public ConsoleFolderTest {
protected:
    void SetUp() override
    {
        TestApp();
        ConsoleFolderTest::SetUp();
    }
};

}  // namespace

TEST_F(UserSkinTest, GroupsAreClosedUntilTheirHeadOpensThem)
{
    TFrmUserSkin page;
    page.resize(600, 400);
    // isVisible is false for every child of a hidden window, so without this the opened groups
    // would fail their check and the closed ones would pass for the wrong reason.
    page.show();
    SaveShot(&page, "user_skin");
    const struct {
        const char* group;
        QStringList labels;
    } groups[] = {
        {"pnlOptBasic", {"客户端标题", "默认头像Logo", "公司名称", "公司主页", "关于对话框中的Logo"}},
        {"pnlOptStatus", {"在线", "离开", "离线", "隐身"}},
        {"pnlOptMain", {"背景图片", "主菜单正常", "主菜单激活"}},
    };
    for (const auto& g : groups) {
        auto* head = page.findChild<QToolButton*>(QString(g.group) + "_Head");
        auto* body = page.findChild<QWidget*>(QString(g.group) + "_Body");
        ASSERT_TRUE(head && body) << g.group;
        EXPECT_FALSE(body->isVisible()) << g.group;
        QStringList labels;
        for (const QLabel* label : body->findChildren<QLabel*>())
            labels << label->text();
        EXPECT_EQ(labels, g.labels) << g.group;
        QTest::mouseClick(head, Qt::LeftButton);
        EXPECT_TRUE(body->isVisible()) << g.group;
        SaveShot(&page, QString("user_skin_") + g.group);
        // Closing the group again leaves the next screenshot with just its own group open.
        QTest::mouseClick(head, Qt::LeftButton);
        EXPECT_FALSE(body->isVisible()) << g.group;
    }
    auto* publish = page.findChild<QToolButton*>("btnPublish");
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->toolTip(), "发布VI到客户端");
}

TEST_F(UserSkinTest, ConsoleMakesTheFormsOfTheirClasses)
{
    const auto make = [](const char* className) {
        const TFormFactory factory = FormFactory(className);
        // An empty factory gives a null pointer, which qobject_cast passes on as null, so an
        // unregistered class fails its expectation instead of crashing. The temporary unique_ptr
        // keeps the form alive until the cast has been checked.
        return std::unique_ptr<QWidget>(factory ? factory(nullptr) : nullptr);
    };
    EXPECT_TRUE(qobject_cast<TFrmPwdEncode*>(make("TFrmPwdEncode").get()));
    EXPECT_TRUE(qobject_cast<TFrmUserSkin*>(make("TFrmUserSkin").get()));
    EXPECT_TRUE(qobject_cast<TFrmOthers*>(make("TFrmOthers").get()));
    EXPECT_TRUE(qobject_cast<TUI_ModifyAdminPsw*>(make("TUI_ModifyAdminPsw").get()));
}
