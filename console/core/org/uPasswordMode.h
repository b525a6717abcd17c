// Password storage of the user accounts and the administrator's own password.
//
// A switch of the storage mode (plain text or MD5 digests) changes the user rows
// and tells the readers of the passwords which mode holds: the server-list
// template ConfigModel/DIDazuraCfg.inf and its published copies ([MD5Login]
// MD5Enable), and the web application's config.php. Each step is checked; the
// database change is committed only once every file holds the new mode, and a
// step that fails rolls the database back and puts the files back as they were,
// so the old mode keeps working.
#pragma once

#include "uFileSnapshot.h"

#include <QString>

enum class TPasswordAction {
    Reset,       // every password to its default, mode plain
    EnableMD5,   // every password to its digest, mode MD5
    DisableMD5,  // every password to its default, mode plain
};

// The mode the action leaves: true for MD5.
bool ModeAfter(TPasswordAction action);

struct TPasswordModeResult {
    bool Ok = false;
    QString Problem;  // the step that failed, for the user
};

// Texts of the steps that can fail.
inline constexpr const char* PwdModeDatabaseFailed = "数据库中的用户密码未能修改";
inline constexpr const char* PwdModeFileMissing = "找不到文件: %1";
inline constexpr const char* PwdModeFileNotWritten = "无法写入文件: %1";
// A file that holds the new mode although the change failed: it must be mended by hand.
inline constexpr const char* PwdModeFileNotRestored = FileNotRestoredText;

// Runs the action on the organisation database and writes its mode into the
// files before the commit. On success the root object's MD5 login flag follows
// the new mode; on failure nothing changed.
TPasswordModeResult ChangePasswordMode(TPasswordAction action);

// ---- The administrator's own password ---------------------------------------

// Which edit a refused change points at.
enum class TPswField { None, Old, New, Repeat };

struct TAdminPswResult {
    bool Ok = false;
    QString Message;            // red line of the dialog when not Ok
    TPswField Focus = TPswField::None;
    bool SelectOld = false;     // the old password's text is selected
};

inline constexpr const char* AdminPswNoOld = "请您输入旧密码";
inline constexpr const char* AdminPswWrongOld = "您输入的旧密码不正确";
inline constexpr const char* AdminPswNoNew = "请您输入新密码";
inline constexpr const char* AdminPswNoRepeat = "请再次输入您的新密码";
inline constexpr const char* AdminPswMismatch = "两次输入的新密码不一致";
inline constexpr const char* AdminPswFailed = "修改密码失败！请检查数据库连接是否正确。";

// Checks the typed texts (trimmed) in order and changes the password of the user
// `pid`. In MD5 mode the database compares and stores the digests of the typed
// texts; emptiness and the comparison of new and repeat use the texts themselves.
TAdminPswResult ChangeAdminPassword(const QString& pid, const QString& oldTyped,
                                    const QString& newTyped, const QString& repeatTyped,
                                    bool md5Mode);
