#include "uAnsi.h"

#include <iconv.h>

namespace {

// GB18030 is the superset of GBK: every GBK character has the same bytes in it.
constexpr const char* kCodePage = "GB18030";

// Converts `in` up to its end or up to the first sequence that cannot be converted;
// appends the result to `out` and returns the number of input bytes consumed.
qsizetype ConvertPrefix(const char* to, const char* from, const QByteArray& in, QByteArray* out)
{
    if (in.isEmpty())
        return 0;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0;
    QByteArray buf(in.size() * 4 + 16, Qt::Uninitialized);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = buf.data();
    size_t dstLeft = static_cast<size_t>(buf.size());
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out->append(buf.constData(), buf.size() - static_cast<qsizetype>(dstLeft));
    return in.size() - static_cast<qsizetype>(srcLeft);
}

}  // namespace

QByteArray ToAnsi(const QString& text)
{
    QByteArray out;
    ConvertPrefix(kCodePage, "UTF-8", text.toUtf8(), &out);
    return out;
}

QString FromAnsi(const QByteArray& bytes)
{
    QString result;
    QByteArray rest = bytes;
    while (!rest.isEmpty()) {
        QByteArray utf8;
        qsizetype done = ConvertPrefix("UTF-8", kCodePage, rest, &utf8);
        result += QString::fromUtf8(utf8);
        if (done >= rest.size())
            break;
        result += QChar(QChar::ReplacementCharacter);
        rest = rest.mid(done + 1);
    }
    return result;
}
