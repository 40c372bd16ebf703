// The private X display of the benchmark (see Desktop.h).
#include "bench/Desktop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bench/Process.h"

#ifdef FIXCORVANE_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace bench {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// The path of a program on PATH, "" when there is none.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size()) {
        // The last folder has no colon after it: find gives npos and the minimum turns that into
        // the end of the string. With "/usr/bin:/bin" the folders are cut at 0 to 8 and 9 to 13,
        // then from becomes 14 and the loop ends.
        const size_t to = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, to - from) + "/" + name;
        // An empty entry, as in "a::b", is skipped and not taken for the current folder.
        if (to > from && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

}  // namespace

bool DesktopAvailable(std::string* why) {
#ifndef FIXCORVANE_BENCH_XCB
    *why = "the benchmark was built without X (libxcb) support";
    return false;
#else
    for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
        if (FindProgram(program).empty()) {
            *why = std::string(program) + " is not installed (Debian packages xvfb, openbox, xdotool)";
            return false;
        }
    }
    return true;
#endif
}

#ifndef FIXCORVANE_BENCH_XCB

// The empty definition completes the type, which the unique_ptr member needs before it can destroy
// its object.
struct VirtualDesktop::Connection {};
// Since this always throws, no object comes to exist and the members below only satisfy the
// linker.
VirtualDesktop::VirtualDesktop(bool) {
    throw std::runtime_error("the benchmark was built without X (libxcb) support");
}
VirtualDesktop::~VirtualDesktop() = default;
double VirtualDesktop::WaitForMap(double, std::uint32_t*) {
    return 0;
}
std::string VirtualDesktop::TitleOf(std::uint32_t) {
    return "";
}
std::uint32_t VirtualDesktop::TitledWindow(std::uint32_t) {
    return 0;
}
bool VirtualDesktop::XDo(const std::vector<std::string>&) {
    return false;
}

#else

// Owns the connection, so it is also closed when the constructor throws, where the destructor of
// VirtualDesktop does not run.
struct VirtualDesktop::Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }
};

// Brings things up in the order they depend on each other: server, connection, window manager,
// then the watch on the root window. The destructor does not run for a constructor that throws, so
// each failure after a Spawn must stop what was started by then.
VirtualDesktop::VirtualDesktop(bool withWindowManager) : connection_(std::make_unique<Connection>()) {
    if (access(kXvfb, X_OK) != 0)
        throw std::runtime_error("Xvfb is not installed (apt-get install xvfb)");
    // Xvfb chooses a free display itself and writes its number to the pipe (-displayfd).
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    server_ = Spawn(
        {kXvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    // With our copy of the write end closed, the read below meets the end of the pipe if the
    // server exits without writing a number, instead of waiting out the timeout.
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char ch = 0;
    while (poll(&wait, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    display_ = ":" + number;
    // Up to 250 tries 20 ms apart, about five seconds. Without a display number there is nothing
    // to connect to and the loop is skipped.
    for (int i = 0; i < 250 && !connection_->c && !number.empty(); ++i) {
        usleep(20000);
        xcb_connection_t* attempt = xcb_connect(display_.c_str(), nullptr);
        // xcb_connect gives an object even when it fails, and that too has to be released with
        // xcb_disconnect.
        if (xcb_connection_has_error(attempt))
            xcb_disconnect(attempt);
        else
            connection_->c = attempt;
    }
    if (!connection_->c) {
        Stop(server_);
        throw std::runtime_error("Xvfb did not start on display " + display_);
    }
    xcb_connection_t* c = connection_->c;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (withWindowManager) {
        const std::string openbox = FindProgram("openbox");
        if (openbox.empty()) {
            Stop(server_);
            throw std::runtime_error("openbox is not installed (apt-get install openbox)");
        }
        manager_ = Spawn({openbox}, {"DISPLAY=" + display_});
        // The window manager is up once it names itself on the root window.
        const char* check = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(check)), check), nullptr);
        bool managed = false;
        // Asks up to 500 times, 20 ms apart, so about ten seconds. A failed atom lookup skips the
        // loop and ends as not managed.
        for (int i = 0; i < 500 && atom && !managed; ++i) {
            auto cookie = xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1);
            if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
                managed = xcb_get_property_value_length(reply) > 0;
                std::free(reply);
            }
            if (!managed)
                usleep(20000);
        }
        std::free(atom);
        if (!managed) {
            Stop(manager_);
            Stop(server_);
            throw std::runtime_error("openbox did not take the display " + display_);
        }
    }
    // This mask on the root window reports the maps of its direct children, the top-level windows.
    // It is set only now, so windows that the window manager mapped while starting are not
    // reported to WaitForMap.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    xdotool_ = FindProgram("xdotool");
}

// The connection closes while its server still runs, and the window manager, itself a client,
// stops before the server. Without a window manager manager_ is still -1 and is skipped.
VirtualDesktop::~VirtualDesktop() {
    connection_.reset();
    if (manager_ > 0)
        Stop(manager_);
    if (server_ > 0)
        Stop(server_);
}

double VirtualDesktop::WaitForMap(double deadline, std::uint32_t* window) {
    xcb_connection_t* c = connection_->c;
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        // The queue is emptied before each poll, because xcb may already have read events off the
        // socket, and poll would not wake for those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const double at = Now();
            // The top bit only marks an event sent by another client, so it is masked off before
            // the type is compared.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!m->override_redirect) {
                    *window = m->window;
                    std::free(event);
                    return at;
                }
            }
            std::free(event);
        }
        // xcb_poll_for_event also gives null once the connection is broken; without this check the
        // loop would go on until the deadline.
        if (xcb_connection_has_error(c))
            return 0;
        const double left = deadline - Now();
        if (left <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and poll would
        // return at once and spin.
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

// Tests the window itself, then searches its children depth first and stops at the first one with
// a title. A window that has vanished gives no replies, which counts as not found.
std::uint32_t VirtualDesktop::TitledWindow(std::uint32_t window) {
    xcb_connection_t* c = connection_->c;
    auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const bool titled = xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        if (titled)
            return window;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree)
        return 0;
    std::uint32_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        found = TitledWindow(children[i]);
    std::free(tree);
    return found;
}

std::string VirtualDesktop::TitleOf(std::uint32_t window) {
    xcb_connection_t* c = connection_->c;
    const std::uint32_t titled = TitledWindow(window);
    if (!titled)
        return "";
    auto cookie = xcb_get_property(c, 0, titled, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return "";
    // The property's value has no terminating zero, so its length must be passed. The request for
    // 256 units of four bytes limits a title to 1024 bytes.
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

bool VirtualDesktop::XDo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {xdotool_};
    argv.insert(argv.end(), args.begin(), args.end());
    // The empty check comes first, so without xdotool no child is started and the result is false.
    return !xdotool_.empty() && RunChild(argv, {"DISPLAY=" + display_}).exitStatus == 0;
}

#endif

}  // namespace bench
