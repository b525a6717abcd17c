/*
 * Switches how the user passwords are stored and changes one user's password. A switch checks its
 * templates, takes a snapshot of the files, then hands the database routine a callback that writes
 * and verifies those files before the commit. A false answer from the callback and a failure of
 * the database take the same path, which restores the files and reports the problem. The password
 * change is a chain of checks that stops at the first refusal.
 */
#include "uPasswordMode.h"

#include "uCommon.h"
#include "uConfig.h"
#include "uConfigTemplates.h"
#include "uConsoleSettings.h"
#include "uFileSnapshot.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr const char* kWebConfigName = "config.php";
constexpr const char* kWebConfigFile = "xampp/htdocs/uc/app/config/config.php";

QString FileText(const char* format, const QString& relative)
{
    return QString::fromUtf8(format).arg(relative);
}

// A published list that does not exist is left out, so an installation without one of the two
// copies can still change its mode.
QStringList PublishedServerLists()
{
    QStringList files;
    for (const char* name : {ServerCfgFile, ServerCfgWlanFile}) {
        const QString relative = QString(UpdateFolder) + name;
        if (QFileInfo(ConsolePath(relative)).isFile())
            files << relative;
    }
    return files;
}

// Writes the mode into every file, each checked; the problem of the first step
// that failed, empty when all holds the mode.
QString WriteMode(bool md5, const QStringList& serverLists)
{
    const QString wanted = md5 ? "1" : "0";
    // An exception is logged and not returned: the loop below reads the value back from each file,
    // and that reading decides whether the step succeeded.
    try {
        SetMD5EnabledTemplate(md5);
        SetMD5EnabledPublished(md5);
    } catch (const std::exception& e) {
        qWarning().noquote() << "password mode:" << e.what();
    }
    for (const QString& file : serverLists)
        if (ReadIniValue(file, "MD5Login", "MD5Enable") != wanted)
            return FileText(PwdModeFileNotWritten, ConsolePath(file));
    if (!GenerateUcWebConfig(kWebConfigName))
        return FileText(PwdModeFileNotWritten, ConsolePath(kWebConfigFile));
    return QString();
}

}  // namespace

bool ModeAfter(TPasswordAction action)
{
    return action == TPasswordAction::EnableMD5;
}

TPasswordModeResult ChangePasswordMode(TPasswordAction action)
{
    TPasswordModeResult result;
    const QString webTemplate = TemplateFolder() + UcWebTemplates + kWebConfigName;
    // Both templates are checked before the database or a file is touched, so this return needs no
    // rollback.
    for (const QString& path : {ConsolePath(ServerCfgTemplate), webTemplate}) {
        if (!QFileInfo(path).isFile()) {
            result.Problem = FileText(PwdModeFileMissing, path);
            return result;
        }
    }
    const bool md5 = ModeAfter(action);
    const QStringList serverLists = QStringList{ServerCfgTemplate} + PublishedServerLists();
    TFileSnapshot snapshot;
    for (const QString& file : serverLists + QStringList{kWebConfigFile})
        snapshot.Keep(ConsolePath(file));

    bool filesWritten = false;
    const TBeforeCommit writeFiles = [&] {
        // Set before the writing starts, because WriteMode may stop half-way with some files
        // already changed.
        filesWritten = true;
        result.Problem = WriteMode(md5, serverLists);
        return result.Problem.isEmpty();
    };
    bool committed = false;
    switch (action) {
    case TPasswordAction::Reset:
        committed = ResetAllPasswords(writeFiles);
        break;
    case TPasswordAction::EnableMD5:
        committed = EnableMD5Passwords(writeFiles);
        break;
    case TPasswordAction::DisableMD5:
        committed = DisableMD5Passwords(writeFiles);
        break;
    }
    if (!committed) {
        // An empty Problem means that no file step failed: the database gave up before the
        // callback, or the commit failed after it.
        if (result.Problem.isEmpty())
            result.Problem = QString::fromUtf8(PwdModeDatabaseFailed);
        if (filesWritten)
            for (const QString& path : snapshot.Restore())
                result.Problem += "\r\n" + FileText(PwdModeFileNotRestored, path);
        return result;
    }
    // The flag in memory changes after the commit, so a failed switch leaves it at the old mode.
    RootSettings()->SetMD5Login(md5);
    result.Ok = true;
    return result;
}

TAdminPswResult ChangeAdminPassword(const QString& pid, const QString& oldTyped,
                                    const QString& newTyped, const QString& repeatTyped,
                                    bool md5Mode)
{
    const QString oldText = oldTyped.trimmed();
    const QString newText = newTyped.trimmed();
    const QString repeatText = repeatTyped.trimmed();
    const auto refuse = [](const char* text, TPswField focus, bool selectOld = false) {
        return TAdminPswResult{false, QString::fromUtf8(text), focus, selectOld};
    };
    // The old password is verified before the new texts are looked at, so a wrong one is reported
    // even when the new fields are empty.
    if (oldText.isEmpty())
        return refuse(AdminPswNoOld, TPswField::Old);
    if (!CheckUserPassword(pid, StoredPasswordOf(oldText, md5Mode)))
        return refuse(AdminPswWrongOld, TPswField::Old, true);
    if (newText.isEmpty())
        return refuse(AdminPswNoNew, TPswField::New);
    if (repeatText.isEmpty())
        return refuse(AdminPswNoRepeat, TPswField::Repeat);
    // Compared after trimming: "abc " and "abc" count as equal, and "abc" is what goes on to
    // StoredPasswordOf.
    if (newText != repeatText)
        return refuse(AdminPswMismatch, TPswField::Repeat);
    if (!SetUserPassword(pid, StoredPasswordOf(newText, md5Mode)))
        return refuse(AdminPswFailed, TPswField::None);
    return TAdminPswResult{true, QString(), TPswField::None, false};
}
