// A small service program for the service manager tests.
//   service_child [START_DELAY_MS [LINGER_MS]]
// Serves through its own dispatcher: START_PENDING, RUNNING after the delay,
// STOP_PENDING on STOP, STOPPED when its worker ends; its service main then
// goes on for LINGER_MS before it returns.  When the dispatcher
// cannot start, it writes an event-log error and exits with code 3.
#include "windows_compat.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
HANDLE g_stop = nullptr;
DWORD g_state = SERVICE_STOPPED;
DWORD g_checkpoint = 0;
DWORD g_start_delay_ms = 0;
DWORD g_linger_ms = 0;

void report(DWORD state, DWORD wait_hint) {
    g_state = state;
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    st.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++g_checkpoint;
    st.dwWaitHint = wait_hint;
    SetServiceStatus(g_handle, &st);
}

void WINAPI handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        report(SERVICE_STOP_PENDING, 5000);
        SetEvent(g_stop);
    } else {
        report(g_state, 5000);
    }
}

void WINAPI service_main(DWORD argc, LPWSTR *argv) {
    g_handle = RegisterServiceCtrlHandlerW(argc > 0 ? argv[0] : L"", handler);
    if (!g_handle)
        return;
    g_stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    report(SERVICE_START_PENDING, 5000);
    Sleep(g_start_delay_ms);
    report(SERVICE_RUNNING, 0);
    WaitForSingleObject(g_stop, INFINITE);
    CloseHandle(g_stop);
    report(SERVICE_STOPPED, 0);
    Sleep(g_linger_ms);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1)
        g_start_delay_ms = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    if (argc > 2)
        g_linger_ms = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::wstring text = L"dispatcher failed " + std::to_wstring(GetLastError());
        HANDLE log = RegisterEventSourceW(nullptr, L"service_child");
        LPCWSTR strings[] = {text.c_str()};
        ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(log);
        return 3;
    }
    return 0;
}
