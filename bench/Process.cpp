// Process and file helpers of the benchmark (see Process.h).
#include "bench/Process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace {

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A file descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const std::string& e : extraEnv)
        envStore.push_back(e);
    std::vector<char*> env;
    for (std::string& e : envStore)
        env.push_back(e.data());
    env.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw SystemError("pipe");
    Fd readEnd(fds[0]);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[1]);
        throw SystemError("fork");
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execve(args[0], args.data(), env.data());
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(readEnd.fd, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            throw SystemError("wait4");
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakRssKiB = usage.ru_maxrss;
    return result;
}

std::string ProgramFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw SystemError("readlink /proc/self/exe");
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

void CopyFileSynced(const std::string& from, const std::string& to) {
    Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        throw SystemError("open " + from);
    struct stat st {};
    if (fstat(in.fd, &st) != 0)
        throw SystemError("stat " + from);
    Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0)
        throw SystemError("create " + to);
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SystemError("copy " + from + " to " + to);
        left -= n;
    }
    if (fsync(out.fd) != 0)
        throw SystemError("fsync " + to);
}

void RemoveDatabaseFile(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
