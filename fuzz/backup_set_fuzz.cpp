// The backup set reader: one input holds a set's BakConf.ini, a copy list, a
// history file and the packed dump Database_bak.db, parts separated by lines
// "--8<--". Read as the restore reads them: the set's numbers, the lists and
// the history, where a resumed copy starts, and the check of the dump (its
// CRC-32, or else its inflation). A list saved and loaded again loads the same.
#include "console_fuzz.h"
#include "uBackupSet.h"

#include <QFile>

using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseConsoleFolder();
    const std::vector<std::string> parts = SplitParts(data, size, 4);
    const QString set = ConsolePath("IMBAK_20240101120000/");
    WriteConsoleFile("IMBAK_20240101120000/BakConf.ini", parts[0]);
    WriteConsoleFile("IMBAK_20240101120000/ResLog/ResFileList.txt", parts[1]);
    WriteConsoleFile("IMBAK_20240101120000/Log/restorelog.txt", parts[2]);
    WriteConsoleFile("IMBAK_20240101120000/Database_bak.db", parts[3]);

    const int type = ReadBakConfInt(set, "BackupType", -1);
    for (const char* key : {"BakDone", "BakDBFinish", "BakFileFinish", "ResDone", "CopyType"})
        ReadBakConfInt(set, key, -1);
    ReadBakConf(set, "DBSize", "0").trimmed().toLongLong();

    const QStringList entries = LoadList(set + "ResLog/ResFileList.txt");
    const QList<TDataLog> history = LoadHistory(set + "Log/restorelog.txt");
    MaxPositionOf(type, entries.size());
    const int resume = ResumeIndex(entries, entries.mid(0, int(entries.size()) / 2));
    FUZZ_CHECK(resume >= 0 && (entries.isEmpty() ? resume == 0 : resume < entries.size()));
    for (const QString& entry : entries.mid(0, 16))
        MapBelow(entry, set + "FileArk", ConsoleFolder + "FileArk");

    // A list as the restore writes it back loads unchanged from then on.
    const QString copy = set + "ResLog/ResHadDoneList.txt";
    FUZZ_CHECK(SaveList(copy, entries));
    const QStringList once = LoadList(copy);
    FUZZ_CHECK(SaveList(copy, once));
    FUZZ_CHECK(LoadList(copy) == once);

    DumpIsWhole(set, set + DumpFile);
    return 0;
}
