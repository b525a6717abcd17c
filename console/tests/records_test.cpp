// The service catalogue and the status tables that the status page and the
// service control share.
#include "uShareTypes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ServiceCatalogue, EachServiceHasItsOwnBitInOrder)
{
    const struct {
        int bit;
        const char* name;
    } expected[] = {
        {1, "QuillonMysql"},         {2, "QuillonApache"},        {4, "QuillonDIDazura"},
        {8, "QuillonConfigServer"},  {16, "QuillonFileArkServer"}, {32, "QuillonOfflineServer"},
        {64, "QuillonP2PServer"},    {128, "QuillonTransferServer"},
    };
    for (int i = 0; i < ServiceCount; ++i) {
        EXPECT_EQ(ServiceBits[i], expected[i].bit) << i;
        EXPECT_STREQ(ServiceNames[i], expected[i].name) << i;
    }
}

TEST(ServiceCatalogue, StatusRowsCoverEveryServiceBitExactlyOnce)
{
    int seen = 0;
    for (const TNametag& row : StatusRows) {
        EXPECT_EQ(seen & row.mask, 0) << row.button << " repeats a service";
        seen |= row.mask;
        // Each row's label belongs to its button: Btn_X goes with LblG_X.
        EXPECT_STREQ(row.label + 5, row.button + 4) << row.button;
    }
    EXPECT_EQ(seen, 255);
}

TEST(ServiceCatalogue, StatusStatesHaveTheirColoursAndTexts)
{
    const TLabelStatus expected[] = {
        {-100, 0x7D7D7D, "等待状态检测"},
        {-99, 0x000000, "...正在检测服务状态"},
        {1, 0x00B3F7, "当前状态：服务已停止"},
        {2, 0x679F39, "当前状态：运行正常"},
        {4, 0x00B3F7, "服务运行异常，不能正常使用 "},
    };
    ASSERT_EQ(std::size(StatusStates), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(StatusStates[i].state, expected[i].state);
        EXPECT_EQ(StatusStates[i].colour, expected[i].colour) << StatusStates[i].state;
        EXPECT_STREQ(StatusStates[i].text, expected[i].text) << StatusStates[i].state;
    }
    // The abnormal state's text ends with a blank that the label shows.
    const char* abnormal = StatusStates[4].text;
    EXPECT_EQ(abnormal[std::strlen(abnormal) - 1], ' ');
}
