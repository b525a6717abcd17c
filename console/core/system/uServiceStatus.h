// The state of the suite's services as the status page shows it, and the work
// behind its buttons: probing a row (service states and TCP connects to the
// addresses of ClientConfig.db and DBConfig.db, read anew at every probe),
// deciding the row's state, starting and stopping its services, and the repair
// of one row (install missing services, restart, test) that the repair dialog
// runs on its worker.
//
// Nothing here touches a widget; everything reaches the machine through
// System() (uSystem.h), so it may run on the user-interface thread or a worker.
#pragma once

#include "uShareTypes.h"

#include <QString>
#include <QStringList>

class TQL_OEMMgr;

// Row states kept with each action button.
enum TRowState : int {
    RowUnknown = 0,      // before the first refresh
    RowWaiting = -100,   // label only
    RowProbing = -99,    // label only
    RowStopped = 1,
    RowRunning = 2,
    RowAbnormal = 4,
};

// ClientConfig.db section holding, under each action button's name, the mark
// that the console last saw the row stopped ("1"), running (empty) or failing ("-1").
inline constexpr const char* CheckButtonStateSection = "CheckButonState";
// ClientConfig.db section of preset states under a button's caption.
inline constexpr const char* PresetButtonStateSection = "buttonstatus";

// The status row of an action button ("Btn_IM" ...); null for another name.
const TNametag* StatusRowOf(const QString& button);
// The text and colour of a state; null for a state without a label.
const TLabelStatus* StatusStateOf(int state);
// The [CheckButonState] value a state leaves: "1", "" or "-1"; null string for
// the states that write nothing.
QString CheckButtonValue(int state);

// The services of the mask in the order of their bits.
QStringList ServicesOfMask(int mask);
// The sum of the bits of the mask's services that are running.
int CountRunningServices(int mask);

// The outcome of a probe: whether every group of the mask answered, and the
// console's database state the database group leaves (-1: the mask has no
// database group, or the probe stopped before it).
struct TProbeResult {
    bool ok = false;
    int dbState = -1;
};
// Tests the groups of the mask in the fixed order IM server, file cabinet,
// offline files, transfer, web, configuration, database; stops at the first
// failure. Each TCP test connects with a 5 s time-out; an empty or non-numeric
// port takes the group's default.
TProbeResult ProbeServiceGroups(int mask);

// The state a row takes at a refresh. The probe runs first; only when it fails
// and the row was last seen stopped ("1") are the running services counted.
struct TRowDecision {
    int state = RowAbnormal;
    int dbState = -1;  // as TProbeResult::dbState
};
TRowDecision DecideRowState(int mask, bool addressChanged, const QString& storedMark);

// DBConfig.db [DBConfig] IP is one of this machine's addresses.
bool IsDatabaseLocal();

// Starts (or stops) the mask's services one after the other in bit order,
// 30 tries each, stopping at the first failure; true when all reached the state.
bool SwitchRowServices(int mask, bool start);

// ---- repair --------------------------------------------------------------

// How a repair ended, as the repair dialog shows it.
enum class TRepairOutcome {
    Success,      // "服务修复成功了！..." and the dialog closes
    Failure,      // the failure text (RepairFailureText)
    ShowCurrent,  // the result line as it stands (design or time-out text)
    NotLocal,     // the database is on another machine; nothing was touched
};
// Repairs the row of the action button: installs each of its services that is
// not registered from its install script, restarts them as the row needs and
// tests them. The folders hold the install scripts (the console's and the IM
// server's, each with a trailing '/'). Exceptions end it as a failure.
TRepairOutcome RepairRow(const QString& button, const QString& consoleFolder,
                         const QString& imServerFolder);

inline constexpr const char* RepairSuccessText = "服务修复成功了！您现在可以正常使用了";
inline constexpr const char* RepairNotLocalText =
    "系统检测此IP的数据库不在本机，数据库无法修复。建议您检查此功能的服务器或致电官方客服";
// "修复失败！请重试或致电官方客服:<number>。": the product's number, in branded
// mode the brand's telephone text; a brand without one: "修复失败！请您稍后重试。".
QString RepairFailureText(const TQL_OEMMgr* oem);
// The result line after the 30 s time-out of a repair.
QString RepairTimeoutText(const QString& button);
