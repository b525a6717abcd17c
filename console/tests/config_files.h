// Helpers of the tests of generated and edited configuration files: the shipped
// templates in a test's install tree, and reading values back the way PHP and
// the shell read them.
#pragma once

#include "uAnsi.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

// Copies the shipped ConfigModel/ into the console folder and the database
// creation scripts into share/db of the install root beside it.
inline void InstallShippedTemplates(const QString& consoleFolder)
{
    const QString source = qEnvironmentVariable("QUILLON_SOURCE_DIR");
    if (source.isEmpty())
        ADD_FAILURE() << "QUILLON_SOURCE_DIR is not set (run the test through ctest)";
    const QString model = source + "/suite/tree/QuillonAppServer/ConfigModel";
    QDirIterator it(model, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString dest = consoleFolder + "ConfigModel/" + QDir(model).relativeFilePath(file);
        QDir().mkpath(QFileInfo(dest).path());
        QFile::remove(dest);
        QFile::copy(file, dest);
    }
    const QString share = QDir::cleanPath(consoleFolder + "../share/db");
    QDir().mkpath(share);
    for (const QString& sql : QDir(source + "/db").entryList({"*.sql"}, QDir::Files)) {
        QFile::remove(share + "/" + sql);
        QFile::copy(source + "/db/" + sql, share + "/" + sql);
    }
}

// Text of a file in UTF-8 when it is valid UTF-8, else in the console's code page.
inline QString ReadText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.toUtf8() == bytes && !utf8.contains(QChar::ReplacementCharacter) ? utf8 : FromAnsi(bytes);
}

// The value of the single-quoted PHP string assigned to ...['key'] in the file,
// read as PHP reads it; "<broken>" when the statement does not end right after it.
inline QString PhpString(const QString& path, const QString& key)
{
    const QString text = ReadText(path);
    const QString marker = "['" + key + "'] = '";
    qsizetype at = text.indexOf(marker);
    if (at < 0)
        return "<missing>";
    at += marker.size();
    QString value;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '\\' || text[at + 1] == '\'')) {
            value += text[++at];
        } else if (c == '\'') {
            return text.mid(at + 1, 1) == ";" ? value : "<broken>";
        } else {
            value += c;
        }
    }
    return "<broken>";
}

// A shell script's lines before it sources the shared part, run by /bin/sh in the
// script's folder, then the variable printed (read as UTF-8): what the script
// itself would see.
inline QString ShellVariable(const QString& script, const QString& variable)
{
    QFile f(script);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    QByteArray head;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(". "))
            break;
        head += line + '\n';
    }
    head += "printf %s \"$" + variable.toLatin1() + "\"\n";
    const QString headFile = script + ".head";
    QFile out(headFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(head) != head.size())
        return "<unwritable>";
    out.close();
    QProcess sh;
    sh.setWorkingDirectory(QFileInfo(script).path());
    sh.start("/bin/sh", {headFile});
    sh.waitForFinished(10000);
    QFile::remove(headFile);
    return QString::fromUtf8(sh.readAllStandardOutput());
}
