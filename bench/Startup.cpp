// Start-up time of the real program under a private Xvfb, seen through the X server (see Startup.h).
#include "bench/Startup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "bench/Process.h"

#ifdef FIXCORVANE_BENCH_XCB
#include <xcb/xcb.h>
#endif

extern char** environ;

namespace bench {

#ifndef FIXCORVANE_BENCH_XCB

StartupResult MeasureStartup(const std::string&, const std::string&, const std::string&, const std::string&,
                             int) {
    return {false, "not measured: the benchmark was built without X (libxcb) support", {}};
}

#else

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Starts a program with its own environment entries added; gives its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The program's display and platform are the benchmark's to choose.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        envStore.push_back(entry);
    }
    for (const std::string& e : extraEnv)
        envStore.push_back(e);
    std::vector<char*> env, args;
    for (std::string& e : envStore)
        env.push_back(e.data());
    env.push_back(nullptr);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

std::string ReadText(xcb_connection_t* c, xcb_window_t window) {
    auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return "";
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

// Waits for the MapNotify of a top-level window (a child of the root, not override-redirect) until the
// deadline. Gives the time it came and the window, or a time of 0.
double WaitForMap(xcb_connection_t* c, double deadline, xcb_window_t* window) {
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const double at = Now();
            const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            if (map) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!m->override_redirect) {
                    *window = m->window;
                    std::free(event);
                    return at;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 0;
        const double left = deadline - Now();
        if (left <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

}  // namespace

StartupResult MeasureStartup(const std::string& program, const std::string& database,
                             const std::string& folder, const std::string& title, int runs) {
    StartupResult result;
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) {
        result.note = "not measured: Xvfb is not installed (apt-get install xvfb)";
        return result;
    }
    mkdir(folder.c_str(), 0755);
    const std::string copy = folder + "/fixcorvane";
    CopyFileSynced(program, copy);
    chmod(copy.c_str(), 0755);
    CopyFileSynced(database, folder + "/Corvane.mdb");

    // Xvfb chooses a free display itself and writes its number to the pipe (-displayfd).
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_t server = Spawn(
        {xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, {});
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char ch = 0;
    while (poll(&wait, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    const std::string name = ":" + number;
    XConnection c;
    for (int i = 0; i < 250 && !c && !number.empty(); ++i) {
        usleep(20000);
        xcb_connection_t* attempt = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(attempt)) {
            xcb_disconnect(attempt);
        } else {
            c.reset(attempt);
        }
    }
    if (!c) {
        Stop(server);
        result.note = "not measured: Xvfb did not start on display " + name;
        return result;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c.get());

    for (int run = 0; run < runs; ++run) {
        const double start = Now();
        pid_t pid = Spawn({copy}, {"DISPLAY=" + name, "QT_QPA_PLATFORM=xcb"});
        xcb_window_t window = 0;
        const double mapped = WaitForMap(c.get(), start + 20, &window);
        std::string shownTitle = mapped > 0 ? ReadText(c.get(), window) : "";
        int status = 0;
        const bool exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited)
            Stop(pid);
        if (mapped <= 0 || shownTitle != title) {
            result.note = mapped <= 0 ? (exited ? "not measured: the program ended without showing its window"
                                                : "not measured: no window was shown within 20 s")
                                      : "not measured: the window shown is titled \"" + shownTitle + "\"";
            result.seconds.clear();
            break;
        }
        result.seconds.push_back(mapped - start);
        usleep(100000);
    }
    c.reset();
    Stop(server);
    result.measured = !result.seconds.empty();
    if (result.measured)
        result.note = "from the start of the fixcorvane process to the map of its window \"" + title +
                      "\" under Xvfb, median of " + std::to_string(result.seconds.size()) + " starts";
    return result;
}

#endif

}  // namespace bench
