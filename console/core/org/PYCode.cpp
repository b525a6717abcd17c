/*
 * Turns GBK text into a Latin search key by walking its bytes and replacing each double-byte
 * character with a number, a letter or its pinyin. The QString forms convert with ToAnsi first and
 * then share the byte version, which sends each pair to AppendDoubleByte. That function chooses by
 * lead byte between symbols, full-width characters, Greek letters and the reading table, and the
 * flags decide how much is kept.
 */
#include "PYCode.h"

#include "uAnsi.h"

#include <algorithm>

namespace {

// Row 0xA2, trails 0xA1-0xFE: numbered symbols as their numbers.
int NumberedSymbol(unsigned char trail)
{
    struct Run {
        unsigned char first, last;
        int start;
    };
    // Each run maps its first trail byte to start and counts up from there: 0xB3 lies in the run
    // from 0xB1, so it gives 1 + 2 = 3. The runs do not overlap, and none yields 0, which leaves 0
    // free to mean no number.
    static constexpr Run runs[] = {
        {0xA1, 0xAA, 1},  // small roman numerals i-x
        {0xB1, 0xC4, 1},  // numbers with a full stop 1.-20.
        {0xC5, 0xD8, 1},  // parenthesised numbers (1)-(20)
        {0xD9, 0xE2, 1},  // circled numbers 1-10
        {0xE5, 0xEE, 1},  // parenthesised ideographs one-ten
        {0xF1, 0xFC, 1},  // roman numerals I-XII
    };
    for (const Run& run : runs)
        if (trail >= run.first && trail <= run.last)
            return run.start + (trail - run.first);
    return 0;
}

// Row 0xA6: capital Greek letters at 0xA1-0xB8, small ones at 0xC1-0xD8.
const char* GreekLetter(unsigned char trail)
{
    static constexpr const char* letters[24] = {"a", "b", "g", "d", "e",  "z",  "e",  "th",
                                                "i", "k", "l", "m", "n",  "x",  "o",  "p",
                                                "r", "s", "t", "u", "ph", "kh", "ps", "o"};
    if (trail >= 0xA1 && trail <= 0xB8)
        return letters[trail - 0xA1];
    if (trail >= 0xC1 && trail <= 0xD8)
        return letters[trail - 0xC1];
    return nullptr;
}

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

void AppendUpper(QByteArray& out, const char* text)
{
    for (; *text; ++text)
        out += AsciiUpper(*text);
}

// Appends the reading of one double-byte character; false when it has none.
bool AppendDoubleByte(QByteArray& out, unsigned char lead, unsigned char trail, int flags)
{
    if (lead == 0xA2) {
        if (trail < 0xA1 || trail > 0xFE)
            return false;
        // A symbol of this row without a number adds nothing but still counts as handled, so it
        // gets no question mark.
        if (const int number = NumberedSymbol(trail))
            out += QByteArray::number(number);
        return true;
    }
    if (lead == 0xA3) {
        if (trail < 0xA1)
            return false;
        // Full-width forms lie 0x80 above their ASCII counterparts: trail 0xC1 gives 0x41, the
        // letter A.
        const unsigned char c = trail - 0x80;
        if ((flags & PinyinKeepOthers) || IsAsciiAlnum(c))
            out += char(c);
        return true;
    }
    if (lead == 0xA6) {
        const char* letter = GreekLetter(trail);
        if (!letter)
            return false;
        AppendUpper(out, letter);
        return true;
    }
    if (lead == 0xFF || trail == 0xFF)
        return false;
    // The table holds one row per lead byte from 0x81 and one column per trail byte from 0x40.
    // Entries are syllable numbers counted from 1, with 0 for no reading, hence the minus one
    // below.
    const int syllable = PinyinReadings[(lead - 0x81) * PinyinTrailCount + (trail - 0x40)];
    if (syllable == 0)
        return false;
    const char* text = PinyinSyllables[syllable - 1];
    if (flags & PinyinWholeSyllable)
        AppendUpper(out, text);
    else
        out += AsciiUpper(text[0]);
    return true;
}

}  // namespace

QString GetPinyinInitials(const QByteArray& gbkText, int flags, int maxLen)
{
    // The flags are tested bit by bit, and a negative number such as -1 would switch on all of
    // them.
    if (flags < 0)
        return QString();
    QByteArray out;
    const int size = int(gbkText.size());
    for (int i = 0; i < size;) {
        const auto b = static_cast<unsigned char>(gbkText[i]);
        const auto n = i + 1 < size ? static_cast<unsigned char>(gbkText[i + 1]) : 0;
        // No pair starts here, so only one byte is consumed and the next is examined afresh. The
        // last byte gets a follower of 0 and therefore always ends up in this branch.
        if (b < 0x81 || n < 0x40) {
            if ((flags & PinyinKeepOthers) || IsAsciiAlnum(b))
                out += AsciiUpper(char(b));
            ++i;
            continue;
        }
        if (!AppendDoubleByte(out, b, n, flags) && (flags & PinyinMarkUnknown))
            out += '?';
        i += 2;
    }
    // The limit counts bytes of the result, not characters of the input; zero or a negative limit
    // means none.
    if (maxLen > 0 && out.size() > maxLen)
        out.truncate(maxLen);
    // Bytes kept from outside ASCII are negative as signed char, and only then is the result
    // decoded as ANSI text.
    const bool ascii = std::all_of(out.begin(), out.end(), [](char c) { return c > 0; });
    return ascii ? QString::fromLatin1(out) : FromAnsi(out);
}

QString GetPinyinInitials(const QString& text, int flags, int maxLen)
{
    return GetPinyinInitials(ToAnsi(text), flags, maxLen);
}

QString PinyinInitialsOf(const QString& text)
{
    return GetPinyinInitials(ToAnsi(text), 0, -1);
}
