// Helpers shared by the console's tests.
#pragma once

#include "uAnsi.h"
#include "uConfig.h"
#include "uWebPages.h"
#include "win_types.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

// The one application object of a test program (offscreen platform).
inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "console-test";
    static char* argv[] = {name, nullptr};
    static const bool webReady = (PrepareWebEngine(), true);
    Q_UNUSED(webReady);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Text written in the console's code page, as the installed files are.
inline void WriteAnsi(const QString& path, const QString& text)
{
    WriteBytes(path, ToAnsi(text));
}

// For a person to look at: with SHOTS naming a folder, the widget's picture is
// saved there as NAME.png (run under Xvfb with QT_QPA_PLATFORM=xcb and a CJK font).
inline void SaveShot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("SHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QCoreApplication::processEvents();
    widget->grab().save(folder + "/" + name + ".png");
}

// A fresh console folder for each test: ConsoleFolder points into it and the
// process code page is GBK, as in the console.
class ConsoleFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        SetProcessAnsiCodePage(CP_GBK);
        ConsoleFolder = dir_.path() + "/QuillonAppServer/";
        QDir().mkpath(ConsoleFolder);
        // Window classes of this test stay among themselves.
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
    }
    void TearDown() override { ConsoleFolder.clear(); }

    QString Path(const QString& relative) const { return ConsolePath(relative); }
    // Names of the files left in a folder of the console tree.
    QStringList FilesIn(const QString& relative) const
    {
        return QDir(Path(relative)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir_;
};
