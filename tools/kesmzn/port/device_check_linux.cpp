/*
 * Inspects a serial device on Linux one step at a time, each step giving a Finding: the path
 * exists and is a character device, this user may open it, it answers terminal calls, no other
 * process holds it, then its modem lines and line settings. InspectDevice runs the steps in that
 * order and stops after a failure. The stat result from the existence check is reused by the
 * access check, and one non-blocking descriptor serves the later steps. FindHolders walks /proc to
 * find the other processes that have the device open. It marks the holder of a pseudo-terminal's
 * master and any kesmzn serve, so the checks can tell competitors from the program at the line's
 * other end.
 */
#include "port/device_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "port/line_speed.h"

namespace kesmzn::tool {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortsHint = "`kesmzn ports` lists the serial devices and the names KESMZN_DEVICES maps";

// Unix 98 pseudo-terminal slaves: their other end is a program, not hardware.
bool IsPseudoTerminal(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

Finding Make(Verdict verdict, const char* topic, std::string text, std::string cause = {}, std::string hint = {}) {
    return Finding{verdict, topic, std::move(text), std::move(cause), std::move(hint)};
}

// Builds an ls-style mode string: a type letter, then nine permission bits from owner read (bit 8)
// down to other execute (bit 0). For example, mode 0660 on a character device gives crw-rw----.
std::string ModeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISREG(mode) ? "-" : S_ISDIR(mode) ? "d" : "?";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (1u << (8 - bit))) != 0 ? letters[bit] : '-';
    return text;
}

std::string UserName(uid_t uid) {
    if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    if (const group* entry = getgrgid(gid)) return entry->gr_name;
    return std::to_string(gid);
}

// Checks the effective group first, then the supplementary groups. The first getgroups call, with
// size 0, only asks for the count; a count of zero or an error means the process is not a member.
bool ProcessInGroup(gid_t gid) {
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

// The group database lists the user, but this process does not have the group: a login from before.
bool ListedInGroup(gid_t gid, const std::string& user) {
    const group* entry = getgrgid(gid);
    if (entry == nullptr) return false;
    // gr_mem is a null-terminated list of user names; the loop also stops on a null list.
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (user == *member) return true;
    }
    return false;
}

// Fills status for the access check when the path resolves. On failure it tells a dangling symlink
// apart from a missing name, and for a COM-number name it suggests making a link.
Finding CheckExists(const std::string& portName, const ResolvedPort& resolved, struct stat& status) {
    const std::string& path = resolved.path;
    if (stat(path.c_str(), &status) != 0) {
        struct stat linkStatus {};
        std::error_code failure;
        // stat follows links, so a failed stat on a path that lstat reports as a link means the
        // link's target is missing.
        if (lstat(path.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
            // If the link cannot be read, the error overload returns an empty path, so the text
            // names no target.
            const fs::path target = fs::read_symlink(path, failure);
            return Make(Verdict::kFailure, "device", path + " points to " + target.string() + ", which does not exist",
                        "not found", "is the adapter plugged in, the simulator running? " + std::string(kPortsHint));
        }
        std::string text = path + " does not exist";
        const char* folder = std::getenv("KESMZN_DEVICES");
        // The folder is mentioned only when the name was looked up in it, never for an absolute
        // path.
        if (folder != nullptr && *folder != '\0' && resolved.rule != PortRule::kAbsolutePath) {
            text += " (KESMZN_DEVICES=" + std::string(folder) + " has no entry " + portName + ")";
        }
        std::string hint = "is the adapter plugged in? " + std::string(kPortsHint);
        if (resolved.rule == PortRule::kComNumber) {
            // The name is free: no entry has it, and no on-board port answers to it.
            hint = "on Linux " + portName + " means " + path + "; give the name to your device with a link: ";
            if (folder != nullptr && *folder != '\0') {
                hint += "ln -s /dev/ttyUSB0 " + std::string(folder) + "/" + portName;
            } else {
                hint += "mkdir -p ~/kesmzn-ports && ln -s /dev/ttyUSB0 ~/kesmzn-ports/" + portName +
                        " && export KESMZN_DEVICES=~/kesmzn-ports";
            }
        }
        return Make(Verdict::kFailure, "device", text, "not found", hint);
    }
    std::string text = path;
    // Only a devices entry or a full path can be a link worth showing. The resolved target is
    // added when it differs from the given path.
    if (resolved.rule == PortRule::kDevicesEntry || resolved.rule == PortRule::kAbsolutePath) {
        std::error_code failure;
        const fs::path canonical = fs::canonical(path, failure);
        if (!failure && canonical.string() != path) text += " -> " + canonical.string();
    }
    // A path that exists but is not a character device fails here, so the later steps only ever
    // open devices.
    if (!S_ISCHR(status.st_mode)) {
        const char* what = S_ISREG(status.st_mode) ? "a regular file" : S_ISDIR(status.st_mode) ? "a folder" : "not a device";
        return Make(Verdict::kFailure, "device", text + " is " + what + ", not a serial device", "not a terminal",
                    "give the name of a serial device; " + std::string(kPortsHint));
    }
    text += " exists (character device " + std::to_string(major(status.st_rdev)) + "," +
            std::to_string(minor(status.st_rdev)) + (IsPseudoTerminal(status.st_rdev) ? ", a pseudo-terminal)" : ")");
    return Make(Verdict::kOk, "device", text);
}

// "N" of /dev/pts/N, whose master the kernel names by that index.
std::optional<std::string> PseudoTerminalIndex(const fs::path& device) {
    if (device.parent_path() != "/dev/pts") return std::nullopt;
    const std::string name = device.filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return name;
}

// The master end of pseudo-terminal index: the program that plays the line's other end (a simulated
// panel, socat), which holds the slave too and is no competitor for it.
bool IsMasterOf(const fs::path& process, const fs::path& fd, const fs::path& target, const std::string& index) {
    if (target != "/dev/ptmx" && target != "/dev/pts/ptmx") return false;
    std::ifstream info(process / "fdinfo" / fd);
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("tty-index:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 10)) == index;
    }
    return false;
}

// A kesmzn serve: its command line has the word serve.
bool IsGateway(const fs::path& process, const std::string& command) {
    if (command != "kesmzn") return false;
    std::ifstream file(process / "cmdline", std::ios::binary);
    for (std::string word; std::getline(file, word, '\0');) {
        if (word == "serve") return true;
    }
    return false;
}

// Turns the errno of the open in InspectDevice into a verdict. 0 is ok, permission errors get a
// hint based on group membership, EBUSY names the holders, and no-hardware errors get their own
// cause.
Finding CheckAccess(const std::string& path, const struct stat& status, int openError) {
    const std::string user = UserName(geteuid());
    const std::string owner = UserName(status.st_uid) + ":" + GroupName(status.st_gid);
    if (openError == 0) {
        std::string text = "this user (" + user + ") may read and write it";
        // The group is named only for a user who is neither root nor the owner but is in the
        // device's group.
        if (geteuid() != 0 && geteuid() != status.st_uid && ProcessInGroup(status.st_gid)) {
            text += " as a member of group " + GroupName(status.st_gid);
        }
        return Make(Verdict::kOk, "access", text);
    }
    if (openError == EACCES || openError == EPERM) {
        const std::string groupName = GroupName(status.st_gid);
        std::string text = DeviceText({path, PortRule::kAbsolutePath}) + " is " + ModeText(status.st_mode) + " " + owner +
                           " and this user (" + user + ")";
        std::string hint;
        // There are three cases. If the process already has the group, the mode bits deny access.
        // If the group database lists the user but the process lacks the group, the login is older
        // than the membership. Otherwise the user is not in the group at all.
        if (ProcessInGroup(status.st_gid)) {
            text += " may not open it";
            hint = "the group has no read and write permission on it: ask whoever set up the device";
        } else if (ListedInGroup(status.st_gid, user)) {
            text += " is in group " + groupName + " only since a later login";
            hint = "log out and in again (or run: newgrp " + groupName + ")";
        } else {
            text += " is not in group " + groupName;
            hint = "sudo usermod -aG " + groupName + " " + user + ", then log out and in again";
        }
        return Make(Verdict::kFailure, "access", text, "no permission", hint);
    }
    if (openError == EBUSY) {
        // Competitors leaves out the holders of the pseudo-terminal's master, so only real
        // competitors are named.
        const auto holders = Competitors(FindHolders(path));
        std::string text = "another program holds " + DeviceText({path, PortRule::kAbsolutePath}) + " for itself";
        if (!holders.empty()) text += ": " + DescribeHolders(holders);
        return Make(Verdict::kFailure, "access", text, "in use", HoldersHint(holders));
    }
    if (openError == ENXIO || openError == ENODEV || openError == EIO) {
        return Make(Verdict::kFailure, "access", path + " has no port behind it (" + std::strerror(openError) + ")",
                    "no such hardware", "wrong device? " + std::string(kPortsHint));
    }
    return Make(Verdict::kFailure, "access", "cannot open " + path + ": " + std::strerror(openError),
                std::strerror(openError), kPortsHint);
}

// tcgetattr fails on anything that is not a tty, and the driver needs a tty to set speed and
// framing.
Finding CheckTerminal(const std::string& path, int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return Make(Verdict::kFailure, "terminal", path + " is not a terminal: the driver cannot give it line settings",
                    "not a terminal", "give the name of a serial device; " + std::string(kPortsHint));
    }
    return Make(Verdict::kOk, "terminal", path + " is a terminal");
}

// Looks for a lock file named LCK..<device name> in the two usual lock folders. A pid counts only
// while it is alive: kill with signal 0 either succeeds or fails with EPERM, meaning the process
// exists under another user. A stale or unreadable file gives an empty string.
std::string LockFileHolder(const std::string& path) {
    const std::string base = fs::path(path).filename().string();
    for (const char* folder : {"/var/lock", "/run/lock"}) {
        std::ifstream file(std::string(folder) + "/LCK.." + base);
        int pid = 0;
        if (file >> pid && pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) {
            return std::string(folder) + "/LCK.." + base + " names pid " + std::to_string(pid);
        }
    }
    return {};
}

// Tries an exclusive, non-blocking flock and releases it at once; if the flock fails, another
// process holds one on the device, and that is a failure. A live lock file or other open holders
// give only warnings.
Finding CheckFree(const std::string& path, int fd) {
    const auto all = FindHolders(path);
    const auto holders = Competitors(all);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::string text = "another program holds " + DeviceText({path, PortRule::kAbsolutePath});
        if (!holders.empty()) text += ": " + DescribeHolders(holders);
        return Make(Verdict::kFailure, "free", text, "in use", HoldersHint(holders));
    }
    flock(fd, LOCK_UN);
    if (const std::string lock = LockFileHolder(path); !lock.empty()) {
        return Make(Verdict::kWarning, "free", "a lock file " + lock, {},
                    "a terminal program (minicom, screen) may be using the port: close it");
    }
    if (!holders.empty()) {
        return Make(Verdict::kWarning, "free", "also open in " + DescribeHolders(holders), {},
                    "two programs on one line take each other's bytes: close the other one");
    }
    // Holders that Competitors removed hold the pseudo-terminal's master. They are named as the
    // program at the other end, not as competitors.
    if (all.size() > holders.size()) {
        return Make(Verdict::kOk, "free", "no other program holds it (" + DescribeHolders(all) + " is the program at its other end)");
    }
    return Make(Verdict::kOk, "free", "no other program holds it");
}

// TIOCMGET fails on ports without modem lines, such as pseudo-terminals, and that gives only a
// note. Otherwise the four lines are spelled out, and CTS decides the verdict in
// ModemLinesFinding.
Finding CheckModemLines(int fd) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        return Make(Verdict::kNote, "modem lines",
                    "none (a pseudo-terminal or virtual port): the driver skips RTS and CTS on it");
    }
    const bool cts = (lines & TIOCM_CTS) != 0;
    const std::string text = std::string("RTS ") + ((lines & TIOCM_RTS) != 0 ? "on" : "off") + ", CTS " + (cts ? "on" : "off") +
                       ", DSR " + ((lines & TIOCM_DSR) != 0 ? "on" : "off") + ", DCD " + ((lines & TIOCM_CD) != 0 ? "on" : "off");
    return ModemLinesFinding(text, cts);
}

}  // namespace

// Compares each process's /proc/PID/fd links with the canonical device path, so a name reached
// through links still matches. An unresolvable path or an unreadable /proc gives an empty list.
std::vector<Holder> FindHolders(const std::string& devicePath) {
    std::vector<Holder> holders;
    std::error_code failure;
    const fs::path wanted = fs::canonical(devicePath, failure);
    if (failure) return holders;
    const std::optional<std::string> ptyIndex = PseudoTerminalIndex(wanted);
    const int self = getpid();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit entries are processes. This process is skipped so that the tool's own
        // descriptor is not counted.
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        const fs::path process = fs::path("/proc") / entry->d_name;
        bool holdsDevice = false;
        bool holdsMaster = false;
        // The loop ends early on a process whose fd folder cannot be read. failure is then cleared
        // so that the next process starts afresh. Master ends are looked for only when the device
        // is a /dev/pts slave.
        for (fs::directory_iterator fd(process / "fd", failure), last; !failure && fd != last; fd.increment(failure)) {
            std::error_code readFailure;
            const fs::path target = fs::read_symlink(fd->path(), readFailure);
            if (target == wanted) holdsDevice = true;
            else if (ptyIndex && IsMasterOf(process, fd->path().filename(), target, *ptyIndex)) holdsMaster = true;
        }
        failure.clear();
        // A process that holds only the master, and not the device itself, is not listed.
        if (!holdsDevice) continue;
        std::string command;
        std::getline(std::ifstream(process / "comm"), command);
        holders.push_back({static_cast<int>(pid), command, holdsMaster, IsGateway(process, command)});
    }
    closedir(proc);
    return holders;
}

// Returns the findings gathered so far at the first failure. A null device gives a single note,
// and the descriptor is closed on every path once it is open.
std::vector<Finding> InspectDevice(const std::string& portName, const ResolvedPort& resolved, const LineSettings& settings) {
    std::vector<Finding> findings;
    if (resolved.rule == PortRule::kNullDevice) {
        findings.push_back(Make(Verdict::kNote, "device", "NUL is the null device: the driver runs, but no panel answers"));
        return findings;
    }
    struct stat status {};
    findings.push_back(CheckExists(portName, resolved, status));
    if (findings.back().verdict == Verdict::kFailure) return findings;

    // O_NONBLOCK keeps open from waiting for carrier on a modem line. O_NOCTTY stops the device
    // from becoming this process's controlling terminal, and O_CLOEXEC keeps the descriptor from
    // child processes.
    const int fd = open(resolved.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is read straight after open, before any other call can change it.
    findings.push_back(CheckAccess(resolved.path, status, fd < 0 ? errno : 0));
    if (fd < 0) return findings;
    findings.push_back(CheckTerminal(resolved.path, fd));
    if (findings.back().verdict == Verdict::kFailure) {
        close(fd);
        return findings;
    }
    findings.push_back(CheckFree(resolved.path, fd));
    // The modem lines are read only when the port is free. CheckModemLines gives at worst a
    // warning, so the failure check after close can only catch a failed free check.
    if (findings.back().verdict != Verdict::kFailure) findings.push_back(CheckModemLines(fd));
    close(fd);
    if (findings.back().verdict == Verdict::kFailure) return findings;

    // Stop-bit code 1 means one and a half, which termios cannot express. It fails here and never
    // reaches SettingsFinding.
    if (settings.stopBits == 1) {
        findings.push_back(Make(Verdict::kFailure, "settings", "1.5 stop bits: serial ports on Linux have no such setting",
                                "line settings refused", "use --stop-bits 1 or 2"));
    } else {
        findings.push_back(SettingsFinding(settings));
    }
    return findings;
}

}  // namespace kesmzn::tool
