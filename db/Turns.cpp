// Who else may hold the database file open: the file system it lies on, and the open files of every
// process, as Linux's /proc shows them.
#include "db/Turns.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// File systems whose files only processes of this machine can open, each file under one identity.
// Anything else (NFS, SMB, 9p, FUSE, which may be a network share, an overlay, whose files another
// process may open through the layer below under another identity, and any file system not named
// here) may be open unseen.
bool LocalFileSystem(long type) {
    switch (static_cast<unsigned long>(type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case 0x5346544eUL:  // NTFS
        case 0x2fc12fc1UL:  // ZFS
        case 0x3153464aUL:  // JFS
        case REISERFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// Whether this process sees every process of the machine in /proc: it lies in the first PID namespace
// (a container sees its own processes only), and /proc hides no process from it (hidepid, which root
// is exempt from).
bool SeesEveryProcess() {
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    // The first PID namespace has this fixed number.
    if (n <= 0 || std::strcmp(link, "pid:[4026531836]") != 0)
        return false;
    if (::geteuid() == 0)
        return true;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        if (line.find(" - proc ") == std::string::npos)
            continue;
        const size_t at = line.find("hidepid=");
        if (at != std::string::npos && line.compare(at, 9, "hidepid=0") != 0 &&
            line.compare(at, 11, "hidepid=off") != 0)
            return false;
    }
    return true;
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

bool AllDigits(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

enum class Holds { No, Yes, Unknown };

// Whether the process whose /proc folder is pidDir holds a handle of the file. Its handles are looked
// at without asking their file systems (a handle on a network share that does not answer must not stop
// the program), by the identity the kernel keeps.
Holds ProcessHolds(int procFd, const char* pid, dev_t dev, ino_t ino) {
    const std::string fdPath = std::string(pid) + "/fd";
    const int fdDirFd = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0)
        return errno == ENOENT || errno == ESRCH ? Holds::No : Holds::Unknown;  // ended: holds nothing
    const Dir fds(::fdopendir(fdDirFd));
    if (!fds) {
        ::close(fdDirFd);
        return Holds::Unknown;
    }
    // readdir tells its failure by errno alone: it is cleared before each call.
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(fds.get());
        if (!e)
            return errno == 0 ? Holds::No : Holds::Unknown;
        if (!AllDigits(e->d_name))
            continue;
        struct statx st {};
        if (::statx(fdDirFd, e->d_name, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0)
            continue;  // closed meanwhile
        if (st.stx_ino == ino && ::makedev(st.stx_dev_major, st.stx_dev_minor) == dev)
            return Holds::Yes;
    }
}

}  // namespace

OtherOpeners::OtherOpeners(const std::string& path) noexcept {
    struct stat st {};
    struct statfs fs {};
    if (::stat(path.c_str(), &st) != 0 || ::statfs(path.c_str(), &fs) != 0)
        return;
    known_ = LocalFileSystem(fs.f_type);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
}

bool OtherOpeners::MayWait() const noexcept {
    if (!known_ || !SeesEveryProcess())
        return true;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return true;
    const Dir proc(::fdopendir(procFd));
    if (!proc) {
        ::close(procFd);
        return true;
    }
    // This process's own handles are left out: its only connection that writes is the one that asks,
    // and a read-only connection of its own (the check of the file at the open) never waits to write.
    const std::string self = std::to_string(::getpid());
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(proc.get());
        if (!e)
            return errno != 0;
        if (AllDigits(e->d_name) && self != e->d_name &&
            ProcessHolds(procFd, e->d_name, dev_, ino_) != Holds::No)
            return true;
    }
}
