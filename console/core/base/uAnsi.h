// The console's ANSI code page (GBK) at the boundary between text and bytes.
#pragma once

#include <QByteArray>
#include <QString>

// Text as the console's code page bytes. Characters outside GBK keep their
// four-byte GB18030 form instead of turning into '?', so nothing is lost.
QByteArray ToAnsi(const QString& text);
// Code-page bytes as text; a byte sequence that is not valid becomes U+FFFD.
QString FromAnsi(const QByteArray& bytes);
