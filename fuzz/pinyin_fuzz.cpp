// The pinyin lookup: the first byte is the flags, the second the length limit,
// the rest GBK text, read both as bytes and as text; its lines are the rows of
// the user picker's search, searched by the first line in both modes.
#include "PYCode.h"
#include "console_fuzz.h"
#include "uAnsi.h"
#include "untSearch.h"

using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseConsoleFolder();
    if (size < 2)
        return 0;
    const int flags = static_cast<signed char>(data[0]);
    const int maxLen = static_cast<signed char>(data[1]);
    const QByteArray gbk(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const QString initials = GetPinyinInitials(gbk, flags, maxLen);
    if (maxLen > 0)
        FUZZ_CHECK(initials.size() <= maxLen);
    GetPinyinInitials(QString::fromUtf8(gbk), flags, maxLen);

    TDataCollection rows;
    const QList<QByteArray> lines = gbk.split('\n');
    for (const QByteArray& line : lines.mid(0, 32)) {
        TDataCollectionItem& row = rows.Add();
        row.SetText(FromAnsi(line));
        row.Key = QString::number(rows.Count());
    }
    int chosen = 0;
    rows.OnSelect = [&](TDataCollectionItem&) { ++chosen; };
    for (const char* mode : {"Bopomofo", "Text"}) {
        for (const TSearchResult& line : rows.Search(mode, FromAnsi(lines.first()), DisplayText)) {
            FUZZ_CHECK(line.Kind != TSearchResult::Row || (line.Index >= 0 && line.Index < rows.Count()));
            rows.Choose(line);
        }
    }
    return 0;
}
