// Skin data: which item a control takes, and how a skin change reaches controls.
#include "QLSkinData.h"
#include "QLSkinEdit.h"
#include "QLSkinPanel.h"
#include "QLSkinProgressBar.h"
#include "skin_test.h"

namespace {

using SkinDataTest = SkinTest;

TEST_F(SkinDataTest, ItemIsFoundByKindAndNameIgnoringCaseAndABlankNameMeansDefault)
{
    TQLSkinItemList items;
    const TQLSkinItem& def = items.Add("TDataSkinPanel", "Default");
    const TQLSkinItem& main = items.Add("TDataSkinPanel", "Main");
    items.Add("TDataProgressBar", "Main");
    const struct {
        const char* kind;
        const char* name;
        const TQLSkinItem* item;
    } cases[] = {
        {"TDataSkinPanel", "main", &main},
        {"tdataskinpanel", "MAIN", &main},
        {"TDataSkinPanel", "  ", &def},
        {"TDataSkinPanel", "", &def},
        {"TDataSkinPanel", " Main", nullptr},   // a name is not trimmed
        {"TDataSkinButtonGroup", "Main", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSkinItem(items, c.kind, c.name), c.item) << c.kind << " '" << c.name << "'";
    EXPECT_EQ(FindSubItem(nullptr, "x"), nullptr);
}

TEST_F(SkinDataTest, ChangeReachesLinkedControlsThroughTheirPanel)
{
    auto skin = std::make_unique<TQLSkinData>();
    TQLSkinItem& panelItem = skin->Items.Add("TDataSkinPanel", "Main");
    panelItem.BorderColor = 0x0000FF;
    TQLSkinItem& barItem = skin->Items.Add("TDataProgressBar", "Main");
    barItem.BorderColor = 0x00FF00;
    barItem.ElementColor = 0xFF0000;

    TQLSkinPanel panel;
    panel.SkinIDName = "Main";
    panel.SetSkinData(skin.get());
    auto* bar = new TQLSkinProgressBar(&panel);
    bar->SkinIDName = "Main";
    bar->SetSkinData(skin.get());
    auto* loose = new TQLSkinProgressBar(&panel);   // not linked: keeps its colours
    loose->SkinIDName = "Main";

    // Another skin, or no items: nothing is taken.
    TQLSkinData other;
    SendSkinChanged(&panel, &other, &skin->Items);
    SendSkinChanged(&panel, skin.get(), nullptr);
    EXPECT_EQ(panel.BorderColor(), kSkinBorder);

    SendSkinChanged(&panel, skin.get(), &skin->Items);
    EXPECT_EQ(panel.BorderColor(), 0x0000FFu);
    EXPECT_EQ(bar->BorderColor(), 0x00FF00u);
    EXPECT_EQ(bar->ElementColor(), 0xFF0000u);
    EXPECT_EQ(loose->BorderColor(), kSkinBorder);

    // Destroyed skin data is forgotten; an edit then draws its own border again.
    TQLSkinEdit edit;
    edit.SetSkinData(skin.get());
    skin.reset();
    EXPECT_EQ(panel.SkinData(), nullptr);
    EXPECT_EQ(bar->SkinData(), nullptr);
    EXPECT_EQ(edit.SkinData(), nullptr);
}

TEST_F(SkinDataTest, LinkedEditDrawsTheSkinsBorderColour)
{
    TQLSkinData skin;
    skin.BorderColor = 0x00FF00;
    TQLSkinEdit edit;
    edit.resize(60, 21);
    edit.SetSkinData(&skin);
    EXPECT_EQ(At(Render(edit), 0, 10), QColor(Qt::green));
}

} // namespace
