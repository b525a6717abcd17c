// The named pipe through which a database script and the console pass a dump.
#include "uScriptPipe.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Runs a shell command with $pipe set, as the database scripts run; true on exit status 0.
bool RunScript(const QString& pipePath, const QString& command)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("pipe", pipePath);
    script.setProcessEnvironment(env);
    script.start("/bin/sh", {"-c", command});
    return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

}  // namespace

TEST(ScriptPipe, IsAPrivatePipeRemovedWithIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dump.sql");
    {
        TScriptPipe pipe(path);
        ASSERT_TRUE(pipe.Ready());
        struct stat info {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(TScriptPipe(dir.filePath("missing/dump.sql")).Ready());
}

// What the script does with the pipe, whether the script succeeds, and whether
// the console's side read or wrote everything.
TEST(ScriptPipe, TheConsoleSideSucceedsOnlyWhenTheScriptTookPartToTheEnd)
{
    const QByteArray big(3 * 1024 * 1024, 'x');  // more than a pipe holds
    const struct {
        const char* name;
        TScriptPipe::TSide side;
        const char* script;
        bool scriptOk;
        bool consoleOk;
    } cases[] = {
        {"script writes it all", TScriptPipe::TSide::Reading, "head -c 3145728 /dev/zero | tr '\\0' x >\"$pipe\"", true,
         true},
        {"script writes nothing, ends well", TScriptPipe::TSide::Reading, "exit 0", true, false},
        {"script opens and writes nothing", TScriptPipe::TSide::Reading, ": >\"$pipe\"", true, false},
        {"script reads it all", TScriptPipe::TSide::Writing, "wc -c <\"$pipe\" | grep -qx 3145728", true, true},
        {"script never opens, ends well", TScriptPipe::TSide::Writing, "exit 0", true, false},
        {"script never opens, fails", TScriptPipe::TSide::Writing, "exit 3", false, false},
        {"script reads a part", TScriptPipe::TSide::Writing, "head -c 100 <\"$pipe\" >/dev/null", true, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        TScriptPipe pipe(dir.filePath("dump.sql"));
        ASSERT_TRUE(pipe.Ready()) << c.name;
        QByteArray got;
        pipe.Start(c.side, [&](QIODevice* end) {
            if (c.side == TScriptPipe::TSide::Writing)
                return end->write(big) == big.size();
            got = end->readAll();
            return got == big;
        });
        EXPECT_EQ(RunScript(pipe.Path(), c.script), c.scriptOk) << c.name;
        EXPECT_EQ(pipe.Finish(), c.consoleOk) << c.name;
    }
}
