// Installation and removal of the service, and the error record they fill.
#include "qlimservice.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

const WCHAR kServiceName[] = L"QuillonDIDazura";
const WCHAR kServiceDescription[] = L"Quillon即时通讯服务";

namespace {

const WCHAR kNoSystemMessage[] = L"取得系统错误信息失败，或没有相应的错误信息!";

// Fills the record of a failed step: the message, ":" and the system's
// message for the last error, then the operation's own code.
void Fail(ERROR_INFO *err, LPCWSTR message, LONG code) {
    SetErrorRecord(err, QLIM_ERR_SYSTEM | QLIM_ERR_MESSAGE, message);
    if (err)
        err->code = code;
}

void PrintFailure(const ERROR_INFO &err) {
    ConsoleWrite(L"(" + std::to_wstring(err.code) + L")" + err.text + L"\n");
}

} // namespace

void ConsoleWrite(const std::wstring &text) {
    std::string bytes = quillon::win::encode_lossy(text, CP_ACP);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void FormatSystemError(WCHAR *text, DWORD code) {
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, QLIM_ERROR_TEXT, nullptr);
    if (n == 0) {
        std::wcsncpy(text, kNoSystemMessage, QLIM_ERROR_TEXT - 1);
        text[QLIM_ERROR_TEXT - 1] = L'\0';
    }
}

void SetErrorRecord(ERROR_INFO *err, DWORD flags, LPCWSTR format, ...) {
    if (!err)
        return;
    DWORD last = GetLastError();
    std::wstring text;
    if (flags & QLIM_ERR_MESSAGE) {
        // Formatted in full first: a cut-off vswprintf answers -1 on glibc.
        std::vector<WCHAR> buf(256);
        for (;;) {
            va_list ap;
            va_start(ap, format);
            int n = std::vswprintf(buf.data(), buf.size(), format, ap);
            va_end(ap);
            if (n >= 0) {
                text.assign(buf.data(), static_cast<std::size_t>(n));
                break;
            }
            if (buf.size() >= 65536)
                break;
            buf.resize(buf.size() * 4);
        }
        if (text.size() > QLIM_ERROR_TEXT)
            text.resize(QLIM_ERROR_TEXT);
        if (flags & QLIM_ERR_SYSTEM)
            text += L":";
    }
    if (flags & QLIM_ERR_SYSTEM) {
        err->code = static_cast<LONG>(last);
        WCHAR system[QLIM_ERROR_TEXT];
        FormatSystemError(system, last);
        std::size_t room = text.size() < QLIM_ERROR_TEXT ? QLIM_ERROR_TEXT - text.size() : 0;
        text.append(system, std::min(std::wcslen(system), room));
    }
    std::size_t n = std::min<std::size_t>(text.size(), QLIM_ERROR_TEXT - 1);
    text.copy(err->text, n);
    err->text[n] = L'\0';
}

BOOL InstallService(ERROR_INFO *err, LPCWSTR exePath) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        Fail(err, L"无法打开指定计算机上的服务控制器", QLIM_ERROR_OPEN_MANAGER);
        return FALSE;
    }
    SC_HANDLE service = CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, exePath,
                                       nullptr, nullptr, L"", nullptr, nullptr);
    if (!service) {
        Fail(err, L"无法安装指定的服务", QLIM_ERROR_CREATE_SERVICE);
        CloseServiceHandle(manager);
        return FALSE;
    }
    std::wstring description = kServiceDescription;
    SERVICE_DESCRIPTIONW info{description.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return TRUE;
}

BOOL UninstallService(ERROR_INFO *err) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        Fail(err, L"无法打开指定计算机上的服务控制器", QLIM_ERROR_OPEN_MANAGER);
        return FALSE;
    }
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        Fail(err, L"无法打开指定的服务", QLIM_ERROR_OPEN_SERVICE);
        CloseServiceHandle(manager);
        return FALSE;
    }
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        // The programs get their own stop first, then a kill.
        for (DWORD slept = 0; slept < KillAfterTermMs() + kStopMarginMs;) {
            Sleep(1000);
            slept += 1000;
            if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED)
                break;
        }
    }
    BOOL result = TRUE;
    if (!DeleteService(service)) {
        Fail(err, L"无法删除指定的服务", QLIM_ERROR_DELETE_SERVICE);
        result = FALSE;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

void CmdInstallService() {
    WCHAR path[512];
    DWORD n = GetModuleFileNameW(nullptr, path, 512);
    // A cut-off path would register an image that does not exist.
    if (n == 0 || n >= 512) {
        ConsoleWrite(L"Unable to install " + std::wstring(kServiceName) + L" - can not get moudle file name\n");
        return;
    }
    ERROR_INFO err{};
    if (!InstallService(&err, path))
        PrintFailure(err);
}

void CmdRemoveService() {
    ERROR_INFO err{};
    if (!UninstallService(&err))
        PrintFailure(err);
}
