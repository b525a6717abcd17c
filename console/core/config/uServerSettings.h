// Moving the suite to other addresses after the first run: the database server or
// account (DBConfig.db and every file that carries the database settings), and the
// address of one server function or the public (WAN) address (ClientConfig.db and
// what is generated from it). The database and address dialogs
// (QL_UI_SaveDBConfig, QL_UI_Config) are thin forms over these functions.
//
// A change either lands whole or not at all: the settings files a save touches are
// read before it starts, and when one of its file steps fails, every file that
// changed is written back as it was (each write replaces the file atomically). The
// services are restarted only after every file was written; a restart that fails
// is reported, the files keep the new settings, and a second save tries again.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The database dialog's four values, trimmed and checked by CheckDBInput
// (uConfigWizard.h), as the first-run wizard checks them.
struct TDBSettings {
    QString IP, Port, User, Password;
};

// Shows the stage being waited for (the dialogs' lblTip).
using TProgress = std::function<void(const QString&)>;

// How a save ended. Message is the warning to show, empty for none.
struct TSaveResult {
    bool Ok = false;
    QString Message;
    bool Written = false;  // the files hold the new settings (also when a restart failed)
};

// Tests the connection, writes every file carrying the database settings
// (rolled back on a failure), restarts the file, configuration and SMS services,
// ends the IM server's process (its service host starts it again) and connects
// the console's factories anew. Does not log out: the dialog does, when Written.
TSaveResult ApplyDBSettings(const TDBSettings& settings, const TProgress& progress);

// How a save of the address dialog ended.
enum class TAddressOutcome {
    Empty,    // nothing to save: Tip is shown
    Refused,  // a check refused the address; nothing was written
    Failed,   // a step failed: every file is as before (or a restart failed)
    Saved,    // everything written and restarted: the dialog closes
};
struct TAddressResult {
    TAddressOutcome Outcome = TAddressOutcome::Refused;
    QString Message;          // the warning, empty for none
    QString Tip;              // lblTip for an empty address
    bool ClearField = false;  // the field is emptied and focused
};

// The address dialog's buttons.
inline constexpr const char* IMConfigButton = "Btn_IMcfg";
inline constexpr const char* FileArkConfigButton = "Btn_wjgcfg";
inline constexpr const char* TransferConfigButton = "Btn_transcfg";
inline constexpr const char* WebConfigButton = "Btn_webcfg";
inline constexpr const char* SysConfigButton = "Btn_syscfg";
inline constexpr const char* WanConfigButton = "Btn_WLanIPcfg";

// Saves `address` (trimmed here) as the address of the button's server function.
// Asks the user (Dialogs()) when the address does not answer an echo (a warning,
// the save goes on) and, for the IM server, whether to go on when its port does
// not answer.
TAddressResult SaveServiceAddress(const QString& button, const QString& address,
                                  const TProgress& progress);
// Forgets the public address, when one is stored and `button` is the WAN one, and
// regenerates what carried it; Ok also when there was none (nothing changes).
TSaveResult ClearWanAddress(const QString& button, const TProgress& progress);

// Full paths of every file the two dialogs write.
QStringList SettingsFiles();
