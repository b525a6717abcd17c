/*
 * Runs a copy of the service host in a temporary folder and observes it from outside, through
 * /proc, the log files of the watched programs and the event log. The constructor puts its
 * settings into the environment of the test process, and the hosts started later inherit them, so
 * a HostFolder must exist before service functions are used. The started processes and program
 * names are remembered, and the destructor uses them to end everything before it deletes the
 * folder. Because the environment is shared, two HostFolder objects should not be in use at once.
 */
#include "host_fixture.h"

#include "windows_compat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace qlimtest {

namespace {

// A file that does not exist reads as empty text, so a log not yet written simply has no lines.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The state follows the last ')' because the program name may contain one itself: in "12 (a) b) S
// 1" the result is S. A process that is gone gives '\0'.
char proc_state(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

// Lines of the program's log starting with `word`, split into fields.
std::vector<std::vector<std::string>> log_lines(const std::string &path, const std::string &word) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        for (std::string w; f >> w;)
            fields.push_back(w);
        // A blank line has no fields, so the size is tested before the first field is read.
        if (!fields.empty() && fields[0] == word)
            out.push_back(fields);
    }
    return out;
}

pid_t spawn_program(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, int out_fd) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e)
        envs.push_back(*e);
    for (const std::string &e : env) {
        // The key includes '=', so replacing A=1 leaves AB=2 alone. An entry must contain '=':
        // without it the key would be empty and match every variable.
        std::string key = e.substr(0, e.find('=') + 1);
        std::erase_if(envs, [&](const std::string &v) { return v.rfind(key, 0) == 0; });
        envs.push_back(e);
    }
    // These arrays point into the strings, so envs must be complete before its pointers are taken.
    // They are built before the fork, which leaves the child nothing to allocate.
    std::vector<char *> argv{const_cast<char *>(program.c_str())}, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The copy on descriptor 1 survives the exec, although out_fd itself is opened
        // close-on-exec.
        if (out_fd >= 0)
            ::dup2(out_fd, 1);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int counter = 0;

} // namespace

bool wait_until(const std::function<bool()> &done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // One last check after the deadline, since the condition may have come true during the
        // sleep.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Searches the whole machine by the last part of the executable's path, so names must be unique to
// a test. A process whose file has been replaced shows " (deleted)" after the path and does not
// match.
std::vector<pid_t> processes_named(const std::string &name) {
    std::vector<pid_t> out;
    DIR *d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries such as "self" that are not process ids.
        if (pid <= 0 || *end)
            continue;
        char buf[4096];
        ssize_t n = ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
        // The link cannot be read for kernel threads or for a process that has just ended; those
        // are passed over.
        if (n <= 0)
            continue;
        std::string path(buf, static_cast<std::size_t>(n));
        if (path.substr(path.find_last_of('/') + 1) == name && proc_state(static_cast<pid_t>(pid)) != 'Z')
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return out;
}

// A zombie still exists for kill, and a process of another user fails with EPERM, so neither
// counts as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

HostFolder::HostFolder(const std::string &subfolder) {
    char tmpl[] = "/tmp/qlimtest-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    dir_ = subfolder.empty() ? root_ : root_ + "/" + subfolder;
    fs::create_directories(dir_);
    // The host reads appconfig.ini beside its own executable, so it needs a private copy in this
    // folder.
    fs::copy_file(QLIMSERVICE_BIN, exe());
    ::setenv("QUILLON_SCM_DIR", scm_dir().c_str(), 1);
    ::setenv("QUILLON_SCM_START_TIMEOUT_MS", "15000", 1);
}

HostFolder::~HostFolder() {
    // The services go first, as a living watchdog would restart the programs killed below. The
    // negative id signals the whole process group.
    for (const auto &s : quillon::win::scm::list_services())
        if (s.pid)
            ::kill(-static_cast<pid_t>(s.pid), SIGKILL);
    for (pid_t pid : spawned_)
        ::kill(pid, SIGKILL);
    for (const std::string &name : programs_)
        for (pid_t pid : processes_named(name))
            ::kill(pid, SIGKILL);
    // Killed children stay as zombies until they are waited for; an interrupted wait is repeated.
    for (pid_t pid : spawned_)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    for (const std::string &name : programs_)
        wait_until([&] { return processes_named(name).empty(); }, 5000);
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string HostFolder::add_program(const std::string &mode, const std::string &given) {
    // The process id separates test programs running at the same time, and the counter separates
    // names within one: for example qlw4711_2.
    std::string name = given.empty() ? "qlw" + std::to_string(::getpid()) + "_" + std::to_string(++counter) : given;
    fs::copy_file(WATCHED_PROGRAM_BIN, program_path(name));
    std::ofstream(program_path(name) + ".mode") << mode << "\n";
    programs_.push_back(name);
    return name;
}

// A file being executed cannot be opened for writing, so a new file is renamed over the path.
// Running processes keep the old file, while new starts get the other one.
void HostFolder::replace_program(const std::string &name) {
    fs::copy_file(WATCHED_PROGRAM_BIN, program_path(name) + ".new");
    fs::rename(program_path(name) + ".new", program_path(name));
}

void HostFolder::list_programs(const std::vector<std::string> &names) {
    std::ostringstream ini;
    ini << "[APPCOUNT]\nCOUNT=" << names.size() << "\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        ini << "[APPSERVER" << i + 1 << "]\nprocessname=" << names[i] << "\nfilepath=" << program_path(names[i])
            << "\n";
    write_appconfig(ini.str());
}

void HostFolder::write_appconfig(const std::string &text) { std::ofstream(dir_ + "/appconfig.ini") << text; }

RunResult HostFolder::run(const std::vector<std::string> &args, const std::vector<std::string> &env) const {
    int fds[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors; it has the write
    // end as standard output alone.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = spawn_program(exe(), args, env, fds[1]);
    ::close(fds[1]);
    RunResult r;
    char buf[4096];
    // Reads until every copy of the write end is closed, which is why the parent closes its own
    // first. Reading before waiting also keeps a child with much output from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 stands for a host ended by a signal.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

pid_t HostFolder::spawn(const std::vector<std::string> &args, const std::string &out) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = spawn_program(exe(), args, {}, fd);
    ::close(fd);
    spawned_.push_back(pid);
    return pid;
}

// The test process is the parent, so the program remains a zombie after its death until the
// destructor reaps it.
pid_t HostFolder::start_by_hand(const std::string &name) {
    pid_t pid = spawn_program(program_path(name), {}, {}, -1);
    spawned_.push_back(pid);
    return pid;
}

// Taken from the log, so processes that have since ended are included, in the order in which they
// wrote their lines.
std::vector<pid_t> HostFolder::starts(const std::string &name) const {
    std::vector<pid_t> out;
    for (const auto &f : log_lines(program_path(name) + ".log", "start"))
        out.push_back(static_cast<pid_t>(std::stol(f.at(1))));
    return out;
}

std::vector<long long> HostFolder::start_times(const std::string &name) const {
    std::vector<long long> out;
    for (const auto &f : log_lines(program_path(name) + ".log", "start"))
        out.push_back(std::stoll(f.at(2)));
    return out;
}

// More starts than n also satisfy the wait; a test that needs an exact number has to compare
// starts() itself.
bool HostFolder::wait_starts(const std::string &name, std::size_t n) const {
    return wait_until([&] { return starts(name).size() >= n; });
}

int HostFolder::terms(const std::string &name) const {
    return static_cast<int>(log_lines(program_path(name) + ".log", "term").size());
}

std::string HostFolder::event_log() const { return read_file(scm_dir() + "/eventlog.log"); }

} // namespace qlimtest
