// quillon-sc: registers, removes, starts, stops and shows services of the
// service control manager for scripts and people.
#include "win_error.h"
#include "win_service.h"
#include "win_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Goes to stdout with exit status 0 when help is asked for, and to stderr with status 2 when the
// arguments fit no command. An operation that fails exits with 1, so a script can tell a wrong
// command line from a failed request.
const char kUsage[] =
    "usage: quillon-sc create NAME COMMAND-LINE [--display TEXT] [--description TEXT]\n"
    "                         [--start auto|demand|disabled] [--plain]\n"
    "       quillon-sc delete NAME\n"
    "       quillon-sc start NAME\n"
    "       quillon-sc stop NAME\n"
    "       quillon-sc query [NAME]\n"
    "       quillon-sc boot\n"
    "The registry folder is $QUILLON_SCM_DIR (default /var/lib/quillon/scm).\n";

// Call this straight after the failing call, because the last error is read first and another call
// in between could replace it. It returns 1 so that callers can write "return fail(...)"; their
// handles are closed after that value is computed, too late to disturb the code.
int fail(const char *what, const std::string &name) {
    DWORD code = GetLastError();
    char text[512] = "";
    // The width mask keeps the system's text free of its own line breaks, so the report stays on
    // one line. A result of 0 means there is no text for the code, and the bare number is used
    // instead.
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr))
        std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(code));
    // A service that is not there may be registered in another folder.
    std::string where;
    // The wording of "what" is compared here, so the callers that open the manager must keep
    // passing exactly this phrase or the folder hint disappears.
    if (code == ERROR_SERVICE_DOES_NOT_EXIST || std::strcmp(what, "open manager for") == 0)
        where = " (registry folder " + quillon::win::scm::registry_folder() + ", QUILLON_SCM_DIR)";
    std::fprintf(stderr, "quillon-sc: %s %s failed (%u): %s%s\n", what, name.c_str(), static_cast<unsigned>(code), text,
                 where.c_str());
    return 1;
}

// Closes what was opened on each return path, the service before its manager, and skips handles
// still null. Pass it by reference: a copy would close the same handles a second time.
struct Handles {
    SC_HANDLE manager = nullptr, service = nullptr;
    ~Handles() {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
};

const char *start_name(DWORD start) {
    switch (start) {
    case SERVICE_AUTO_START: return "AUTO_START";
    case SERVICE_DEMAND_START: return "DEMAND_START";
    case SERVICE_DISABLED: return "DISABLED";
    default: return "BOOT_START";
    }
}

// Options may come in any order after the name and command line, and a repeated one takes its last
// value. Parsing ends before the manager is opened, so a bad option changes nothing in the
// registry.
int create(const std::vector<std::string> &args) {
    if (args.size() < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string name = args[0], image = args[1], display, description;
    DWORD start = SERVICE_DEMAND_START, type = SERVICE_WIN32_OWN_PROCESS;
    bool has_description = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        // With "create web /bin/web --display", i is 2 and the size is 3, so there is no value and
        // the option falls through to the unknown-option branch.
        bool has_value = i + 1 < args.size();
        if (a == "--plain") {
            type |= QUILLON_SERVICE_PLAIN_PROGRAM;
        } else if (a == "--display" && has_value) {
            display = args[++i];
        } else if (a == "--description" && has_value) {
            description = args[++i];
            // Kept apart from the text so that an empty description given on purpose is still
            // written.
            has_description = true;
        } else if (a == "--start" && has_value) {
            const std::string &v = args[++i];
            if (v == "auto") start = SERVICE_AUTO_START;
            else if (v == "demand") start = SERVICE_DEMAND_START;
            else if (v == "disabled") start = SERVICE_DISABLED;
            else {
                std::fprintf(stderr, "quillon-sc: unknown start type %s\n", v.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "quillon-sc: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    Handles h;
    h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.manager)
        return fail("open manager for", name);
    h.service = CreateServiceA(h.manager, name.c_str(), display.empty() ? nullptr : display.c_str(),
                               SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                               nullptr, "", nullptr, nullptr);
    if (!h.service)
        return fail("create", name);
    if (has_description) {
        // The service is already registered here, so a failure in this step exits with 1 but
        // leaves it in place.
        SERVICE_DESCRIPTIONA d{description.data()};
        if (!ChangeServiceConfig2A(h.service, SERVICE_CONFIG_DESCRIPTION, &d))
            return fail("describe", name);
    }
    return 0;
}

// Opens the named service; answers false after reporting the failure.
bool open(Handles &h, const std::string &name, DWORD access) {
    // The caller owns h, so a manager opened before a failed service open is still closed when the
    // caller returns.
    h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!h.manager) {
        fail("open manager for", name);
        return false;
    }
    h.service = OpenServiceA(h.manager, name.c_str(), access);
    if (!h.service) {
        fail("open", name);
        return false;
    }
    return true;
}

int remove(const std::string &name) {
    Handles h;
    // open has already printed the reason, hence the bare 1 rather than a second report.
    if (!open(h, name, DELETE))
        return 1;
    return DeleteService(h.service) ? 0 : fail("delete", name);
}

int start(const std::string &name) {
    Handles h;
    if (!open(h, name, SERVICE_START))
        return 1;
    return StartServiceA(h.service, 0, nullptr) ? 0 : fail("start", name);
}

int stop(const std::string &name) {
    Handles h;
    if (!open(h, name, SERVICE_STOP))
        return 1;
    SERVICE_STATUS st{};
    if (!ControlService(h.service, SERVICE_CONTROL_STOP, &st))
        return fail("stop", name);
    // Shows the state the stop request handed back. Nothing here polls afterwards, so a caller
    // that needs the service fully stopped must query again.
    std::printf("%s: %s\n", name.c_str(), quillon::win::scm::state_name(st.dwCurrentState));
    return 0;
}

int query(const std::vector<std::string> &args) {
    using namespace quillon::win::scm;
    if (args.empty()) {
        for (const ServiceInfo &i : list_services())
            std::printf("%-32s %-14s %u\n", i.name.c_str(), state_name(i.status.dwCurrentState),
                        static_cast<unsigned>(i.pid));
        return 0;
    }
    std::optional<ServiceInfo> i = find_service(args[0]);
    if (!i) {
        // An empty result carries no error code for fail to read, so it is set by hand; this also
        // brings in the registry folder hint.
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return fail("query", args[0]);
    }
    std::printf("SERVICE_NAME     : %s\n", i->name.c_str());
    std::printf("DISPLAY_NAME     : %s\n", i->display_name.c_str());
    std::printf("DESCRIPTION      : %s\n", i->description.c_str());
    std::printf("BINARY_PATH_NAME : %s\n", i->image.c_str());
    std::printf("TYPE             : %s\n", (i->type & QUILLON_SERVICE_PLAIN_PROGRAM) ? "PLAIN_PROGRAM" : "OWN_PROCESS");
    std::printf("START_TYPE       : %u %s\n", static_cast<unsigned>(i->start_type), start_name(i->start_type));
    std::printf("STATE            : %u %s%s\n", static_cast<unsigned>(i->status.dwCurrentState),
                state_name(i->status.dwCurrentState), i->marked_for_delete ? " (marked for deletion)" : "");
    std::printf("WIN32_EXIT_CODE  : %u\n", static_cast<unsigned>(i->status.dwWin32ExitCode));
    std::printf("SERVICE_EXIT_CODE: %u\n", static_cast<unsigned>(i->status.dwServiceSpecificExitCode));
    std::printf("CHECKPOINT       : %u\n", static_cast<unsigned>(i->status.dwCheckPoint));
    std::printf("WAIT_HINT        : %u\n", static_cast<unsigned>(i->status.dwWaitHint));
    std::printf("PID              : %u\n", static_cast<unsigned>(i->pid));
    return 0;
}

// Services already running are skipped, so the command can be repeated. One failure does not end
// the loop: if the second of three fails, the third is still tried and the exit status is 1.
int boot() {
    int rc = 0;
    for (const quillon::win::scm::ServiceInfo &i : quillon::win::scm::list_services()) {
        if (i.start_type != SERVICE_AUTO_START || i.marked_for_delete || i.status.dwCurrentState != SERVICE_STOPPED)
            continue;
        if (start(i.name) != 0)
            rc = 1;
        else
            std::printf("%s: started\n", i.name.c_str());
    }
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    if (cmd == "create")
        return create(args);
    if (cmd == "query")
        return query(args);
    if (cmd == "boot" && args.empty())
        return boot();
    // These commands take exactly one name: "stop a b" leaves two arguments and ends at the usage
    // text with status 2. create and query are matched earlier because they check their own
    // arguments.
    if (args.size() == 1) {
        if (cmd == "delete")
            return remove(args[0]);
        if (cmd == "start")
            return start(args[0]);
        if (cmd == "stop")
            return stop(args[0]);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
