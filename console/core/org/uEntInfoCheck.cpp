/*
 * Tests an enterprise record field by field and returns at the first failure, with the message and
 * the edit to focus, or an empty problem when the record passes. CheckRequired looks at presence
 * and the length of the enterprise ID, CheckUnsafeChars at the characters; neither calls the
 * other, so a caller that wants both runs both. The key filters are separate and judge a single
 * character while it is typed.
 */
#include "uEntInfoCheck.h"

#include "uUtils.h"

namespace {

// The six unsafe characters as the messages list them.
constexpr const char* kUnsafeList = "(\"\\\"、 \"/\"、\"`\"、\"\"\"、\"''\"、\";\")";

// Without a focus name the focus stays where it is, as for the province, city and industry
// selections.
TEntInfoProblem Problem(const char* text, const char* focus = "")
{
    return {QString::fromUtf8(text), QString::fromUtf8(focus)};
}

TEntInfoProblem Unsafe(const char* text, const char* focus)
{
    return {QString::fromUtf8(text) + QString::fromUtf8(kUnsafeList), QString::fromUtf8(focus)};
}

bool Empty(const QString& text)
{
    return text.trimmed().isEmpty();
}

constexpr QChar kBackspace = QChar(8);

}  // namespace

TEntInfoProblem CheckRequired(const TEntInfo& info)
{
    if (Empty(info.AccountName))
        return Problem("请您输入企业全称!", "edtEntName");
    if (Empty(info.AccountNameExt))
        return Problem("请您输入企业简称!", "edtEntNameExt");
    // Selections are tested without trimming, since nothing chosen is an exactly empty string.
    if (info.Province.isEmpty())
        return Problem("请您选择一个省信息!");
    if (info.City.isEmpty())
        return Problem("请您选择一个城市信息!");
    if (info.Industry.isEmpty())
        return Problem("请选择一个行业信息!");
    if (Empty(info.LawOnwer))
        return Problem("请您输入联系人名称!", "edtLawName");
    if (Empty(info.Email))
        return Problem("请您输入电子邮箱!", "edtEmail");
    if (Empty(info.Addr))
        return Problem("请您输入办公地址!", "edtAddr");
    if (Empty(info.EnterpriseId))
        return Problem("请您输入企业ID!", "edtEntServerID");
    // Comes after the empty test so that a short ID gets its own message: "123456" has 6
    // characters and fails, "1234567" passes.
    if (info.EnterpriseId.size() < 7)
        return Problem("您输入企业ID错误,请输入正确的企业ID!", "edtEntServerID");
    // Both texts are empty, so Failed() gives false.
    return {};
}

TEntInfoProblem CheckUnsafeChars(const TEntInfo& info)
{
    if (HasUnsafeChars(info.AccountName.trimmed()))
        return Unsafe("企业名称不能含有非法字符!", "edtEntName");
    if (HasUnsafeChars(info.AccountNameExt.trimmed()))
        return Unsafe("企业名称不能含有非法字符!", "edtEntNameExt");
    // Optional, so an empty one passes. It has its own character test: the list shown for the
    // others names "/", which a full web address contains.
    const QString homeUrl = info.HomeUrl.trimmed();
    if (!homeUrl.isEmpty() && HasUnsafeSqlChars(homeUrl))
        return Unsafe("企业网站不能含有非法字符!", "edtHomeUrl");
    if (HasUnsafeChars(info.Addr.trimmed()))
        return Unsafe("办公地址不能含有非法字符!", "edtAddr");
    if (HasUnsafeChars(info.LawOnwer.trimmed()))
        return Unsafe("联系人不能含有非法字符!", "edtLawName");
    if (HasUnsafeChars(info.Email.trimmed()))
        return Unsafe("邮箱地址不能含有非法字符!", "edtEmail");
    return {};
}

// Compares UTF-16 code units with ASCII ranges, so full-width letters and digits are refused. It
// sees one key at a time and cannot tell whether the whole text is an address.
bool EmailKeyAccepted(QChar key)
{
    const char16_t c = key.unicode();
    return c == kBackspace || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '@' ||
           (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

bool QQKeyAccepted(QChar key)
{
    return key == kBackspace || (key >= '0' && key <= '9');
}

// Comma and hyphen are let through so that several numbers with area codes fit in one edit, such
// as "010-1234,010-5678".
bool TelKeyAccepted(QChar key)
{
    return key == kBackspace || key == ',' || key == '-' || (key >= '0' && key <= '9');
}
