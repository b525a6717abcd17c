// qlimservice: the command line of the service host.
#include "qlimservice.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

bool IsOption(const std::wstring &word, const wchar_t *name) {
    std::wstring w = word;
    for (wchar_t &c : w)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return w == name;
}

} // namespace

int wmain(int argc, WCHAR **argv) {
    if (argc > 1 && (argv[1][0] == L'-' || argv[1][0] == L'/')) {
        std::wstring option = argv[1] + 1;
        if (IsOption(option, L"install")) {
            CmdInstallService();
            return 0;
        }
        if (IsOption(option, L"uninstall")) {
            CmdRemoveService();
            return 0;
        }
        if (IsOption(option, L"debug")) {
            g_bDebug = TRUE;
            ServiceWorker();
            return 0;
        }
        if (IsOption(option, L"?")) {
            ConsoleWrite(L"-install 表示在 NT 系统中安装服务.\n"
                         L"-uninstall 表示在 NT 系统中删除服务.\n"
                         L"-debug 表示以命令行方式运行此程序，以便于调试.\n");
            return -1;
        }
    }
    std::wstring name = kServiceName;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        WriteEventLog(EVENTLOG_ERROR_TYPE, L"无法启动服务程序的主函数");
        return 0;
    }
    return 0;
}

int main(int argc, char **argv) {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(quillon::win::decode(argv[i]));
    std::vector<WCHAR *> wargv;
    for (std::wstring &a : args)
        wargv.push_back(a.data());
    wargv.push_back(nullptr);
    return wmain(argc, wargv.data());
}
