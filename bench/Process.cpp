// Process and file helpers of the benchmark (see Process.h).
#include "bench/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

// POSIX leaves this variable for the program to declare itself.
extern char** environ;

namespace bench {

namespace {

// The reason comes from errno as it stands at this call, so throw it straight after the failed
// call, before another one can change errno.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The benchmark's environment with the extra entries in place of its own of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so only a whole name matches: an extra "DISPLAY=:5" replaces
        // "DISPLAY=:0" but leaves "DISPLAY_X=1" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extraEnv)
            replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), extraEnv.begin(), extraEnv.end());
    return out;
}

// Pointers into the strings, ended by a null pointer, as execve takes them.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    // The pointers hold only while the vector lives and its strings are not changed, so callers
    // keep it in a local until after execve.
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Fd::~Fd() {
    if (fd >= 0)
        close(fd);
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    // Built before fork, so that the child has nothing to allocate between fork and execve. The
    // copies are needed because execve takes pointers to non-const characters.
    std::vector<std::string> argStore = argv, envStore = Environment(extraEnv);
    std::vector<char*> args = Pointers(argStore), env = Pointers(envStore);

    int fds[2];
    // Both ends close by themselves at execve; the copy that dup2 makes on standard output does
    // not inherit the flag and stays open for the new program.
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
        // Reached only when execve fails. The parent then reads 127 as the exit status, the number
        // a shell gives for a command it cannot find.
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
        // Not exit(), which would run the exit handlers and flush the output buffers the child
        // inherited from the benchmark.
        _exit(127);
    }
    // While the parent held a write end itself, read would never report the end of the output.
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    for (;;) {
        // The pipe is emptied before the wait: a child that fills it blocks until someone reads,
        // so waiting first could hang both sides.
        ssize_t n = read(readEnd.fd, buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children reaped so far.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            throw SystemError("wait4");
    }
    // A child ended by SIGKILL (9) gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakRssKiB = usage.ru_maxrss;
    return result;
}

int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argStore = argv, envStore = Environment(extraEnv);
    std::vector<char*> args = Pointers(argStore), env = Pointers(envStore);
    const pid_t pid = fork();
    if (pid < 0)
        throw SystemError("fork");
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        // Without /dev/null the child keeps the benchmark's own streams.
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execve(args[0], args.data(), env.data());
        // With standard error on /dev/null, a failed start shows only as status 127 from WaitFor.
        _exit(127);
    }
    // The caller must reap the child through WaitFor or Stop, or it stays behind as a zombie.
    return pid;
}

int WaitFor(int pid, double seconds, long* peakRssKiB) {
    const double deadline = Now() + seconds;
    for (;;) {
        int status = 0;
        struct rusage usage {};
        // The child is asked before the clock is read, so seconds = 0 still makes one check. Once
        // this succeeds the child is reaped, and its pid must not be waited for or signalled
        // again.
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            if (peakRssKiB)
                *peakRssKiB = usage.ru_maxrss;
            // Both forms are zero or more, so -1 can only mean that no end was seen.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Now() >= deadline)
            return -1;
        usleep(10000);
    }
}

// The pid must be a child not yet reaped; a reaped number may already belong to another process.
void Stop(int pid) {
    kill(pid, SIGTERM);
    if (WaitFor(pid, 1.0) >= 0)
        return;
    // SIGKILL cannot be caught or ignored, so the wait below needs no time limit.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string ProgramFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw SystemError("readlink /proc/self/exe");
    // readlink does not end the text with a null character, so the length comes from n.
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
        // Null offsets make the call use and advance the files' own positions, so each round goes
        // on where the last stopped; one call may copy less than asked.
        ssize_t n = copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 with bytes still left means the source became shorter than fstat said;
        // going on would loop for ever.
        if (n <= 0)
            throw SystemError("copy " + from + " to " + to);
        left -= n;
    }
    if (fsync(out.fd) != 0)
        throw SystemError("fsync " + to);
}

double DropFromPageCache(const std::string& path) {
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        throw SystemError("open " + path);
    struct stat st {};
    if (fstat(file.fd, &st) != 0)
        throw SystemError("stat " + path);
    // Dirty pages are not dropped: write them first.
    if (fdatasync(file.fd) != 0 || posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        throw SystemError("drop " + path + " from the page cache");
    // mmap refuses a length of 0, and an empty file has no pages to count.
    if (st.st_size == 0)
        return 0;
    const size_t length = static_cast<size_t>(st.st_size);
    // Mapping alone reads no page in, so the check does not disturb what it counts.
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, file.fd, 0);
    if (map == MAP_FAILED)
        throw SystemError("mmap " + path);
    const long page = sysconf(_SC_PAGESIZE);
    // One byte a page, rounded up: 10000 bytes in pages of 4096 need 3.
    std::vector<unsigned char> resident((length + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
    const int asked = mincore(map, length, resident.data());
    munmap(map, length);
    if (asked != 0)
        throw SystemError("mincore " + path);
    size_t cached = 0;
    // Only the lowest bit of each byte is defined; it says that the page is in memory.
    for (unsigned char r : resident)
        cached += r & 1;
    return static_cast<double>(cached) / static_cast<double>(resident.size());
}

void RemoveDatabaseFile(const std::string& path) {
    // A missing file is no error here. A journal left behind could be applied to a new database of
    // the same name.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

// Only differences between two readings mean anything; changes to the wall clock do not affect
// them.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
