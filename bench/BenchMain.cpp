// corvane-bench: times every command of Fix Corvane Database as its user waits for it, against the
// strongest durable SQL found for the same repair, on a billing file of its own (1,000,000 rows a table
// by default), and checks that both leave the same rows. Ours is the real program in its window on a
// private desktop, the command chosen by its keys a person's pause after the window appears, timed to
// the box that ends it (bench/BlackBox.h). Each run of a side starts from a fresh copy of the file
// dropped from the page cache. The same command run headless in a child process (the stand-in), and
// the peer in other forms and cache states, break the difference down by cause. Exits non-zero when
// any result differs. --quick (2,000 rows, one run, a short pause) checks the results only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFile.h"
#include "bench/BlackBox.h"
#include "bench/Child.h"
#include "bench/Commands.h"
#include "bench/Compare.h"
#include "bench/Desktop.h"
#include "bench/Floor.h"
#include "bench/PeerSql.h"
#include "bench/Process.h"
#include "bench/Startup.h"
#include "db/TimeByCause.h"
#include "tests/support/BoxLines.h"
#include "tests/support/TestSupport.h"

namespace bench {
namespace {

constexpr const char* kUsage =
    "usage: corvane-bench [--quick] [--rows N[/R],N[/R],...] [--runs R] [--only CMD,CMD,...]\n"
    "                     [--only-largest CMD,...] [--sides SIDE,...] [--floor] [--no-check] [--work DIR]\n"
    "                     [--pause S] [--cache-mib M] [--peer-synchronous S] [--no-black-box]\n"
    "                     [--markdown FILE] [--no-startup] [--keep]\n"
    "  --quick        2,000 rows, one run, a 0.5 s pause: checks that the results agree, times nothing\n"
    "  --rows         the table sizes (default 1000000); N/R: R runs at that size in place of --runs\n"
    "  --runs         runs of each side (default 3; medians and the spread are printed)\n"
    "  --only         the commands to run (default all seven)\n"
    "  --only-largest the commands to run at the largest of several sizes (default those of --only)\n"
    "  --sides        the sides to run (default all): blackbox, blackbox-warm, standin, standin-warm,\n"
    "                 shell, shell-warm, perpass-cache, rounded-cache, combined, combined-wal; the\n"
    "                 combined peer always runs (the checks and the floor need its result)\n"
    "  --floor        the floor only (with the combined peer, whose result gives the changed pages)\n"
    "  --no-check     skip the timing of the whole-file check from a cold cache\n"
    "  --work         the folder for the databases (default a new folder under /tmp, removed after)\n"
    "  --pause        seconds from the window's appearance to the command's key (default 3)\n"
    "  --cache-mib    the page cache of the peers that have a large one (default 2048)\n"
    "  --peer-synchronous  the peer's PRAGMA synchronous (default EXTRA, as the program's)\n"
    "  --no-black-box the stand-in and the peers only, without the real program\n"
    "  --markdown     also write the results as Markdown tables to FILE\n"
    "  --no-startup   skip the start-up measurement\n";

// The sides of a run, each on a fresh copy of the starting file. Cold: the copy is dropped from the
// page cache before the run; warm: it is left there by the copy, as the stand-in's figures were
// measured before.
enum Side {
    kBlackBox,      // the real program, in its window
    kBlackBoxWarm,  // the same, the copy warm
    kStandInCold,   // our command headless in a child process, the pause after the open
    kStandInWarm,   // the same, the copy warm
    kShellCold,     // the peer per pass, SQLite's default cache (as the sqlite3 shell runs it)
    kShellWarm,     // the same, warm
    kPerPassCache,  // the peer per pass with a large cache, cold
    kRoundedCache,  // the peer per pass with round() for the amounts, a large cache, cold
    kCombined,      // the combined peer form with a large cache, cold: the reference of the checks
    kCombinedWal,   // the same in the WAL journal mode (put back after the commit), cold
    kSides
};

constexpr const char* kSideNames[kSides] = {"black box",
                                            "black box, warm",
                                            "stand-in, cold",
                                            "stand-in, warm",
                                            "peer per pass, cold",
                                            "peer per pass, warm",
                                            "peer per pass + cache, cold",
                                            "peer per pass, round() + cache, cold",
                                            "peer combined + cache, cold",
                                            "peer combined + cache, WAL, cold"};

// The sides' names on the command line (--sides).
constexpr const char* kSideKeys[kSides] = {"blackbox", "blackbox-warm", "standin",       "standin-warm",
                                           "shell",    "shell-warm",    "perpass-cache", "rounded-cache",
                                           "combined", "combined-wal"};

bool IsWarm(int side) {
    return side == kBlackBoxWarm || side == kStandInWarm || side == kShellWarm;
}

// The peer sides: which form, which cache and journal mode each runs.
struct PeerSide {
    int side;
    const char* form;
    bool largeCache;
    const char* journal;
};

constexpr PeerSide kPeerSides[] = {
    {kShellCold, "PerPass", false, "DELETE"},   {kShellWarm, "PerPass", false, "DELETE"},
    {kPerPassCache, "PerPass", true, "DELETE"}, {kRoundedCache, "PerPassRounded", true, "DELETE"},
    {kCombined, "Combined", true, "DELETE"},    {kCombinedWal, "Combined", true, "WAL"},
};

const PeerSide* PeerSideOf(int side) {
    for (const PeerSide& p : kPeerSides)
        if (p.side == side)
            return &p;
    return nullptr;
}

struct Options {
    bool quick = false;
    std::vector<long> rows = {1000000};
    int runs = 3;
    std::vector<std::string> only;
    std::string work;
    std::string markdown;
    bool startup = true;
    bool keep = false;
    bool check = true;
    // A person's pace from the window appearing to choosing a command. Work the program begins at the
    // open counts only where it is not done by then.
    double pauseSeconds = 3.0;
    int cacheMiB = 2048;
    std::string peerSynchronous = kPeerSynchronous;
    bool sides[kSides] = {true, true, true, true, true, true, true, true, true, true};
    std::map<long, int> runsAt;            // rows: the runs at that size, where not options.runs
    std::vector<std::string> onlyLargest;  // the commands at the largest size, where not all
    int RunsAt(long n) const {
        const auto it = runsAt.find(n);
        return it == runsAt.end() ? runs : it->second;
    }
};

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

Options ParseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--quick") {
            o.quick = true;
            o.rows = {2000};
            o.runs = 1;
            o.startup = false;
            o.pauseSeconds = 0.5;
        } else if (a == "--rows") {
            o.rows.clear();
            for (const std::string& item : SplitCommas(value())) {
                const size_t slash = item.find('/');
                o.rows.push_back(std::stol(item.substr(0, slash)));
                if (slash != std::string::npos)
                    o.runsAt[o.rows.back()] = std::max(1, std::stoi(item.substr(slash + 1)));
            }
            std::sort(o.rows.begin(), o.rows.end());
        } else if (a == "--runs") {
            o.runs = std::max(1, std::stoi(value()));
        } else if (a == "--only") {
            o.only = SplitCommas(value());
            for (const std::string& c : o.only)
                if (!FindCommand(c))
                    throw std::runtime_error("no command " + c);
        } else if (a == "--only-largest") {
            o.onlyLargest = SplitCommas(value());
            for (const std::string& c : o.onlyLargest)
                if (!FindCommand(c))
                    throw std::runtime_error("no command " + c);
        } else if (a == "--sides" || a == "--floor") {
            const std::vector<std::string> keys =
                a == "--floor" ? std::vector<std::string>{} : SplitCommas(value());
            for (int side = 0; side < kSides; ++side)
                o.sides[side] =
                    side == kCombined || std::find(keys.begin(), keys.end(), kSideKeys[side]) != keys.end();
            for (const std::string& key : keys)
                if (std::find(std::begin(kSideKeys), std::end(kSideKeys), key) == std::end(kSideKeys))
                    throw std::runtime_error("no side " + key);
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--pause") {
            o.pauseSeconds = std::stod(value());
        } else if (a == "--cache-mib") {
            o.cacheMiB = std::stoi(value());
        } else if (a == "--peer-synchronous") {
            o.peerSynchronous = value();
            if (o.peerSynchronous != "FULL" && o.peerSynchronous != "EXTRA" && o.peerSynchronous != "NORMAL")
                throw std::runtime_error("--peer-synchronous takes FULL, EXTRA or NORMAL");
        } else if (a == "--no-black-box") {
            o.sides[kBlackBox] = o.sides[kBlackBoxWarm] = false;
        } else if (a == "--markdown") {
            o.markdown = value();
        } else if (a == "--no-check") {
            o.check = false;
        } else if (a == "--no-startup") {
            o.startup = false;
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            throw std::runtime_error("unknown argument " + a);
        }
    }
    return o;
}

// What one child reported.
struct RunReport {
    double seconds = 0;
    long peakRssKiB = 0;
    std::vector<std::pair<BoxKind, std::string>> boxes;  // kind, text
    std::string status;
    std::vector<long long> changes;
    std::map<std::string, double> causes;  // our side: seconds by cause (TimeByCause's names)
};

// One child's run of a side ("ours", "peer", "check") with its further arguments: ours the
// milliseconds after the open at which its command starts, the peer its form, cache and synchronous.
RunReport RunSide(const std::string& side, const BenchCommand& command, const std::string& file,
                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {ProgramFolder() + "/corvane-bench", "--child", side, command.name, file};
    args.insert(args.end(), more.begin(), more.end());
    ChildResult child = RunChild(args, {"QT_QPA_PLATFORM=offscreen"});
    RunReport report;
    report.peakRssKiB = child.peakRssKiB;
    std::string error;
    std::istringstream lines(child.output);
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find(' '));
        const std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        if (key == "seconds") {
            report.seconds = std::stod(rest);
        } else if (std::optional<ShownBox> box = testsupport::ParseBoxLine(line)) {
            report.boxes.emplace_back(box->kind, box->text.toStdString());
        } else if (key == "cause") {
            const size_t space = rest.find(' ');
            if (space != std::string::npos)
                report.causes[rest.substr(0, space)] = std::stod(rest.substr(space + 1));
        } else if (key == "status") {
            report.status = testsupport::UnescapeLine(rest);
        } else if (key == "changes") {
            std::istringstream numbers(rest);
            for (long long n; numbers >> n;)
                report.changes.push_back(n);
        } else if (key == "error") {
            error = testsupport::UnescapeLine(rest);
        }
    }
    if (child.exitStatus != 0)
        throw std::runtime_error(side + " run of " + command.name + " failed (status " +
                                 std::to_string(child.exitStatus) + "): " + error);
    return report;
}

std::string CountText(long long count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The boxes and status text our command must have shown, given the rows it started from and the
// rows the peer changed. Gives "" when they agree.
std::string CheckReport(const BenchCommand& command, const RunReport& ours, const RunReport& peer,
                        long long rows) {
    constexpr BoxKind kInfo = BoxKind::Info, kQuestion = BoxKind::Question;
    std::vector<std::pair<BoxKind, std::string>> expected;
    std::string status = ours.status;
    long long changed = 0;
    for (long long n : peer.changes)
        changed += n;
    for (int i = 0; i < command.questions; ++i) {
        if (i < static_cast<int>(ours.boxes.size()) && ours.boxes[i].first == kQuestion)
            expected.push_back(ours.boxes[i]);  // the texts of the prompts are the tests' to check
        else
            expected.emplace_back(kQuestion, "(a question)");
    }
    switch (command.report) {
        case Report::FixStatus: {
            const std::string want = CountText(command.passes * rows, command.noun) + " read\r\n" +
                                     CountText(changed, std::string("bad ") + command.noun);
            if (ours.status != want)
                return "status text \"" + testsupport::EscapeLine(ours.status) + "\", expected \"" +
                       testsupport::EscapeLine(want) + "\"";
            expected.emplace_back(kInfo, "Done");
            break;
        }
        case Report::Duplicates:
            expected.emplace_back(
                kInfo, "Done\r\n" + CountText(rows, "record") + "\r\n" + CountText(changed, "duplicate"));
            break;
        case Report::Done:
            expected.emplace_back(kInfo, "Done");
            break;
    }
    if (ours.boxes != expected) {
        std::string shown;
        for (const auto& [kind, text] : ours.boxes)
            shown += " [" + testsupport::BoxKindName(kind) + " \"" + testsupport::EscapeLine(text) + "\"]";
        std::string want;
        for (const auto& [kind, text] : expected)
            want += " [" + testsupport::BoxKindName(kind) + " \"" + testsupport::EscapeLine(text) + "\"]";
        return "boxes shown:" + shown + "; expected:" + want;
    }
    return "";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Format(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

std::string WithCommas(long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// One cell of a Markdown row, after the row's start: " text |".
std::string Cell(const std::string& text) {
    std::string cell = " ";
    cell.append(text).append(" |");
    return cell;
}

// The median of the runs with their spread: "1.234 (1.200–1.300)", or the one figure of one run.
std::string MedianAndSpread(const std::vector<double>& v) {
    if (v.empty())
        return "";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    if (v.size() == 1)
        return Format("%.3f", v.front());
    return Format("%.3f", Median(v)) + " (" + Format("%.3f", *lo) + "–" + Format("%.3f", *hi) + ")";
}

struct Figures {
    std::vector<double> side[kSides];
    std::vector<FloorRun> floor;  // the floor's runs
    std::optional<FloorPlan> plan;
    std::vector<double> loads;    // the load average (1 minute) as each run of the command started
    std::vector<double> ioWaits;  // the share of the last minute some task waited for I/O, likewise
    std::map<std::string, std::vector<double>> causes;  // the cold stand-in's seconds by cause
    std::vector<double> startup, keyCost;               // the black box's
    long peakRssKiB = 0;                                // the real program's
    double cachedAfterDrop = 0;                         // the most of a copy left cached by a drop
};

// Builds the benchmark's file of n rows a table and the cleaned copy that Restore primary keys starts from.
void MakeDatabases(const std::string& work, long n, std::string* sample, std::string* keysClean) {
    *sample = work + "/bench-" + std::to_string(n) + ".mdb";
    *keysClean = work + "/keys-" + std::to_string(n) + ".mdb";
    RemoveDatabaseFile(*sample);
    RemoveDatabaseFile(*keysClean);
    WriteBenchFile(*sample, n);
    CopyFileSynced(*sample, *keysClean);
    std::string cleanup = "BEGIN;";
    for (const std::string& sql : DeleteNullClientNumbersSql())
        cleanup += sql + ";";
    for (const std::string& sql : RemoveDuplicatePaymentsSql())
        cleanup += sql + ";";
    testsupport::ExecSql(*keysClean, cleanup + "COMMIT;");
}

// The figures of every (rows, command) pair measured so far, and what the run found.
struct Results {
    std::map<std::pair<long, std::string>, Figures> figures;
    std::map<long, double> checkCold;  // rows: the check of the whole file from a cold cache
    std::string lastSample;
    std::string blackBoxNote;  // why there is no black box, or ""
    int failures = 0;
};

// The work folder: options.work, made if need be, or a new folder under /tmp. Gives whether it is the
// benchmark's own (and so removed at the end).
bool PrepareWorkFolder(Options& options) {
    if (!options.work.empty()) {
        mkdir(options.work.c_str(), 0755);
        return false;
    }
    char pattern[] = "/tmp/corvane-bench.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a work folder under /tmp");
    options.work = pattern;
    return true;
}

// The commands of --only (all without it), in the table's order.
std::vector<const BenchCommand*> ChosenCommands(const Options& options) {
    std::vector<const BenchCommand*> commands;
    for (const BenchCommand& c : Commands())
        if (options.only.empty() ||
            std::find(options.only.begin(), options.only.end(), c.name) != options.only.end())
            commands.push_back(&c);
    return commands;
}

// The copy a side runs on; for the black box, Corvane.mdb in a folder of its own beside a copy of the
// program.
std::string ProgramCopy(const Options& options, int side) {
    return options.work + (side == kBlackBox ? "/program" : "/program-warm");
}

std::string SideFile(const Options& options, int side) {
    if (side == kBlackBox || side == kBlackBoxWarm)
        return ProgramCopy(options, side) + "/Corvane.mdb";
    return options.work + "/side" + std::to_string(side) + ".mdb";
}

// Copies start for the side and, for a cold side, drops the copy from the page cache; gives the part
// of it still cached.
double PrepareCopy(const std::string& start, const std::string& file, int side) {
    RemoveDatabaseFile(file);
    CopyFileSynced(start, file);
    return IsWarm(side) ? 0 : DropFromPageCache(file);
}

// The load average of the last minute (/proc/loadavg), 0 where it cannot be read.
double LoadAverage() {
    double load = 0;
    if (FILE* in = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(in, "%lf", &load) != 1)
            load = 0;
        std::fclose(in);
    }
    return load;
}

// The share of the last minute in which some task of the machine waited for I/O (/proc/pressure/io,
// "some avg60", in percent), -1 where the kernel does not tell: the other programs' I/O, which moves
// a cold run's time more than their processor load does.
double IoPressure() {
    double share = -1;
    if (FILE* in = std::fopen("/proc/pressure/io", "r")) {
        double avg10 = 0;
        if (std::fscanf(in, "some avg10=%lf avg60=%lf", &avg10, &share) != 2)
            share = -1;
        std::fclose(in);
    }
    return share;
}

// True when the peer side would run the very statements of an earlier peer side of the same cache and
// journal (the forms coincide for this command), so that running it again would only time the spread.
bool SameAsAnotherPeer(const BenchCommand& command, int side) {
    const PeerSide* p = PeerSideOf(side);
    if (!p || side == kCombined || side == kShellCold || side == kShellWarm)
        return false;
    PeerForm form = PeerForm::PerPass, other = PeerForm::PerPass;
    PeerFormByName(p->form, &form);
    for (int earlier : {kCombined, kPerPassCache}) {
        const PeerSide* q = PeerSideOf(earlier);
        PeerFormByName(q->form, &other);
        if (earlier != side && q->largeCache == p->largeCache && std::string(q->journal) == p->journal &&
            command.peer(form) == command.peer(other))
            return true;
    }
    return false;
}

// Runs one side of the command on its copy; the black box's start-up, key and memory go into f.
RunReport RunOneSide(const Options& options, VirtualDesktop* desktop, const BenchCommand& command, int side,
                     Figures& f) {
    const std::string file = SideFile(options, side);
    if (side == kBlackBox || side == kBlackBoxWarm) {
        const BlackBoxRun bb =
            RunBlackBox(*desktop, command, ProgramCopy(options, side), options.pauseSeconds);
        if (!bb.failure.empty())
            throw std::runtime_error("the black box: " + bb.failure);
        f.startup.push_back(bb.startup);
        f.keyCost.push_back(bb.keyCost);
        f.peakRssKiB = std::max(f.peakRssKiB, bb.peakRssKiB);
        RunReport report;
        report.seconds = bb.seconds;
        return report;
    }
    if (side == kStandInCold || side == kStandInWarm)
        return RunSide("ours", command, file,
                       {std::to_string(static_cast<int>(options.pauseSeconds * 1000))});
    const PeerSide* p = PeerSideOf(side);
    RunReport report = RunSide("peer", command, file,
                               {p->form, p->largeCache ? std::to_string(options.cacheMiB * 1024) : "0",
                                options.peerSynchronous, p->journal});
    // A peer in another journal mode must leave the file as the program finds it: no log beside it.
    struct stat st {};
    if (stat((file + "-wal").c_str(), &st) == 0 || stat((file + "-journal").c_str(), &st) == 0)
        throw std::runtime_error("the peer left a journal or log beside the file");
    return report;
}

// The checks of one run (see the Checks in docs/benchmarks.md): "" when they hold, else the first
// difference. The stand-in's boxes and counts against a per-pass peer's counts; every file against
// the combined peer's on the first run at the first size, later the black boxes' only (the others
// having been shown the same, and a comparison at 10^7 rows takes minutes).
std::string CheckSides(const Options& options, const BenchCommand& command, bool everySide, bool firstRun,
                       const std::string& start, const RunReport* reports, const bool* ran) {
    const long long rows = CountRows(start, command.counted);
    int counts = -1;
    for (int side : {kShellWarm, kShellCold, kPerPassCache})
        if (counts < 0 && ran[side])
            counts = side;
    for (int side : {kStandInCold, kStandInWarm})
        if (ran[side] && counts >= 0) {
            const std::string d = CheckReport(command, reports[side], reports[counts], rows);
            if (!d.empty())
                return d;
        }
    if (!ran[kCombined])
        return "";
    for (int side = 0; side < kSides; ++side) {
        if (side == kCombined || !ran[side] || (!everySide && side != kBlackBox && side != kBlackBoxWarm))
            continue;
        const std::string d = CompareDatabases(SideFile(options, side), SideFile(options, kCombined));
        if (!d.empty())
            return std::string(kSideNames[side]) + " against the combined peer: " + d;
    }
    // The comparison must be able to fail: the peer's result differs from the starting file.
    if (firstRun && CompareDatabases(start, SideFile(options, kCombined)).empty())
        return "the peer changed nothing, so the comparison proves nothing";
    return "";
}

// The floor of the command on a cold copy of start, the pages it changes found (once) from the
// combined peer's result.
void MeasureFloor(const Options& options, const std::string& start, Figures& f) {
    const std::string result = SideFile(options, kCombined), copy = options.work + "/floor.mdb";
    if (!f.plan)
        f.plan = PlanFloor(start, result);
    f.cachedAfterDrop = std::max(f.cachedAfterDrop, PrepareCopy(start, copy, kStandInCold));
    f.floor.push_back(RunFloor(*f.plan, copy, result));
    RemoveDatabaseFile(copy);
}

// One run of every chosen side of the command, each on its own copy, in an order that turns with the
// run, then the floor; the results checked and the times added to f. A failure or a difference
// counts in results.failures.
void RunAllSides(const Options& options, VirtualDesktop* desktop, const BenchCommand& command, int run,
                 long n, const std::string& start, Figures& f, Results& results) {
    RunReport reports[kSides];
    bool ran[kSides] = {};
    const double load = LoadAverage(), ioWait = IoPressure();
    f.loads.push_back(load);
    if (ioWait >= 0)
        f.ioWaits.push_back(ioWait);
    for (int k = 0; k < kSides; ++k) {
        const int side = (k + run) % kSides;
        if (!options.sides[side] || ((side == kBlackBox || side == kBlackBoxWarm) && !desktop) ||
            SameAsAnotherPeer(command, side))
            continue;
        f.cachedAfterDrop = std::max(f.cachedAfterDrop, PrepareCopy(start, SideFile(options, side), side));
        try {
            reports[side] = RunOneSide(options, desktop, command, side, f);
            ran[side] = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FAILED %s, %ld rows, %s: %s\n", command.name, n, kSideNames[side],
                         e.what());
            ++results.failures;
        }
    }
    std::string difference =
        CheckSides(options, command, run == 0 && n == options.rows.front(), run == 0, start, reports, ran);
    if (difference.empty() && ran[kCombined]) {
        try {
            MeasureFloor(options, start, f);
        } catch (const std::exception& e) {
            difference = std::string("the floor: ") + e.what();
        }
    }
    if (!difference.empty()) {
        std::fprintf(stderr, "DIFFERENT %s, %ld rows, run %d: %s\n", command.name, n, run + 1,
                     difference.c_str());
        ++results.failures;
    }
    std::printf("  run %d %-24s load %5.2f, I/O wait %4.1f%%:", run + 1, command.name, load, ioWait);
    for (int side = 0; side < kSides; ++side) {
        if (!ran[side])
            continue;
        f.side[side].push_back(reports[side].seconds);
        std::printf(" %s %.3f,", kSideKeys[side], reports[side].seconds);
    }
    if (!f.floor.empty() && difference.empty())
        std::printf(" floor %.3f,", f.floor.back().seconds);
    std::printf("  %s\n", difference.empty() ? "same rows" : "DIFFERENT");
    std::fflush(stdout);
    if (ran[kStandInCold]) {
        double rest = reports[kStandInCold].seconds;
        for (const auto& [cause, seconds] : reports[kStandInCold].causes) {
            f.causes[cause].push_back(seconds);
            rest -= seconds;
        }
        f.causes["rest"].push_back(rest);
    }
    for (int side = 0; side < kSides; ++side)
        RemoveDatabaseFile(SideFile(options, side));
}

// The commands measured at n rows: all chosen ones, or at the largest size those of --only-largest.
std::vector<const BenchCommand*> CommandsAt(const Options& options,
                                            const std::vector<const BenchCommand*>& all, long n) {
    if (n != options.rows.back() || options.onlyLargest.empty() || options.rows.size() == 1)
        return all;
    std::vector<const BenchCommand*> out;
    for (const BenchCommand* c : all)
        if (std::find(options.onlyLargest.begin(), options.onlyLargest.end(), c->name) !=
            options.onlyLargest.end())
            out.push_back(c);
    return out;
}

// Every run of every chosen command on the file of n rows a table, which it writes first (and removes
// after, but for the largest size or with --keep), and the check of that file from a cold cache.
void MeasureSize(const Options& options, VirtualDesktop* desktop,
                 const std::vector<const BenchCommand*>& chosen, long n, Results& results) {
    const std::vector<const BenchCommand*> commands = CommandsAt(options, chosen, n);
    std::string sample, keysClean;
    const double written = Now();
    MakeDatabases(options.work, n, &sample, &keysClean);
    results.lastSample = sample;
    std::printf("%s rows a table: the file written in %.1f s in %s (load average %.2f)\n",
                WithCommas(n).c_str(), Now() - written, options.work.c_str(), LoadAverage());
    if (!options.quick && options.check) {
        const std::string copy = options.work + "/check.mdb";
        PrepareCopy(sample, copy, kStandInCold);
        results.checkCold[n] = RunSide("check", *commands.front(), copy).seconds;
        RemoveDatabaseFile(copy);
    }
    for (int run = 0; run < options.RunsAt(n); ++run)
        for (const BenchCommand* c : commands)
            RunAllSides(options, desktop, *c, run, n, c->start == Start::KeysClean ? keysClean : sample,
                        results.figures[{n, c->name}], results);
    if (n != options.rows.back() && !options.keep) {
        RemoveDatabaseFile(sample);
        RemoveDatabaseFile(keysClean);
    }
}

double MedianOr0(const std::vector<double>& v) {
    return v.empty() ? 0 : Median(v);
}

// The cold peer side of the least median for the figures, or -1 when no peer ran.
int StrongestPeer(const Figures& f) {
    int strongest = -1;
    for (const PeerSide& p : kPeerSides)
        if (!IsWarm(p.side) && !f.side[p.side].empty() &&
            (strongest < 0 || Median(f.side[p.side]) < Median(f.side[strongest])))
            strongest = p.side;
    return strongest;
}

bool Measured(const Figures& f) {
    for (const auto& side : f.side)
        if (!side.empty())
            return true;
    return false;
}

std::string Ratio(double a, double b) {
    return a > 0 && b > 0 ? Format("%.2f", a / b) : "";
}

std::vector<double> FloorSeconds(const Figures& f) {
    std::vector<double> out;
    for (const FloorRun& r : f.floor)
        out.push_back(r.seconds);
    return out;
}

// The table the user's figure is in: ours in the window against the strongest peer (the cold peer of
// the least median), the peer per pass as the sqlite3 shell runs it, and the floor.
std::string MainTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                      Results& results) {
    std::string t =
        "| Command | Rows | Ours, in the window (s) | Strongest peer (s) | Its form | Ours/strongest | Peer "
        "per "
        "pass, shell (s) | Ours/shell | Floor (s) | Ours/floor | Strongest/floor | Peak RSS, ours (MiB) "
        "|\n|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const BenchCommand* c : commands) {
        for (long n : options.rows) {
            const Figures& f = results.figures[{n, c->name}];
            if (!Measured(f))
                continue;
            const int strongest = StrongestPeer(f);
            const std::vector<double> none, floor = FloorSeconds(f);
            const std::vector<double>& best = strongest < 0 ? none : f.side[strongest];
            const double ours = MedianOr0(f.side[kBlackBox]), bestSeconds = MedianOr0(best),
                         shell = MedianOr0(f.side[kShellCold]), floorSeconds = MedianOr0(floor);
            t += std::string("| ") + c->name + " | " + WithCommas(n) + " |" +
                 Cell(MedianAndSpread(f.side[kBlackBox])) + Cell(MedianAndSpread(best)) +
                 Cell(strongest < 0 ? "" : kSideNames[strongest]) + Cell(Ratio(ours, bestSeconds)) +
                 Cell(MedianAndSpread(f.side[kShellCold])) + Cell(Ratio(ours, shell)) +
                 Cell(MedianAndSpread(floor)) + Cell(Ratio(ours, floorSeconds)) +
                 Cell(Ratio(bestSeconds, floorSeconds)) +
                 Cell(f.peakRssKiB ? Format("%.1f", f.peakRssKiB / 1024.0) : "") + "\n";
        }
    }
    return t;
}

// The floor of each command by its parts (medians), with the pages it reads and writes.
std::string FloorTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                       Results& results) {
    std::string t =
        "| Command | Rows | Floor (s) | read | journal, 2 syncs | write, 1 sync | delete, folder sync | Read "
        "(MiB) | Changed (MiB) | Tables read |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const BenchCommand* c : commands) {
        for (long n : options.rows) {
            const Figures& f = results.figures[{n, c->name}];
            if (f.floor.empty() || !f.plan)
                continue;
            std::vector<double> parts[4];
            for (const FloorRun& r : f.floor) {
                parts[0].push_back(r.read);
                parts[1].push_back(r.journal);
                parts[2].push_back(r.write);
                parts[3].push_back(r.finish);
            }
            const double mib = f.plan->pageSize / 1048576.0;
            std::string tables;
            for (const std::string& name : f.plan->tables)
                tables += (tables.empty() ? "" : ", ") + name;
            t += std::string("| ") + c->name + " | " + WithCommas(n) + " |" +
                 Cell(MedianAndSpread(FloorSeconds(f)));
            for (const auto& part : parts)
                t += Cell(Format("%.3f", Median(part)));
            t += Cell(Format("%.1f", static_cast<double>(f.plan->read.size()) * mib)) +
                 Cell(Format("%.1f", static_cast<double>(f.plan->changed.size()) * mib)) + Cell(tables) +
                 "\n";
        }
    }
    return t;
}

// Microseconds per row (of the table the command counts) at each size: ours in the window, the
// strongest peer and the floor, so that a cost that grows faster than the rows shows.
std::string PerRowTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                        Results& results) {
    std::string t = "| Command (µs a row) |", rule = "|---|";
    for (long n : options.rows) {
        for (const char* what : {"ours", "strongest", "floor"}) {
            t += Cell(std::string(what) + ", " + WithCommas(n));
            rule += "---:|";
        }
    }
    t += "\n" + rule + "\n";
    for (const BenchCommand* c : commands) {
        std::string row = std::string("| ") + c->name + " |";
        for (long n : options.rows) {
            const Figures& f = results.figures[{n, c->name}];
            const int strongest = StrongestPeer(f);
            const double perRow = 1e6 / static_cast<double>(n);
            for (double seconds : {MedianOr0(f.side[kBlackBox]),
                                   strongest < 0 ? 0 : Median(f.side[strongest]), MedianOr0(FloorSeconds(f))})
                row += Cell(seconds > 0 ? Format("%.2f", seconds * perRow) : "");
        }
        t += row + "\n";
    }
    return t;
}

// Every side's median at each size, and the window's own part: the black box less the stand-in, both warm.
std::string SidesTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                       Results& results) {
    std::string t = "| Command | Rows |", rule = "|---|---:|";
    for (const char* name : kSideNames) {
        t += Cell(name);
        rule += "---:|";
    }
    t += " window − stand-in, warm |\n" + rule + "---:|\n";
    for (const BenchCommand* c : commands) {
        for (long n : options.rows) {
            const Figures& f = results.figures[{n, c->name}];
            if (!Measured(f))
                continue;
            t += std::string("| ") + c->name + " | " + WithCommas(n) + " |";
            for (int side = 0; side < kSides; ++side)
                t += Cell(f.side[side].empty() ? std::string() : Format("%.3f", Median(f.side[side])));
            t += Cell(f.side[kBlackBoxWarm].empty() || f.side[kStandInWarm].empty()
                          ? std::string()
                          : Format("%.3f", Median(f.side[kBlackBoxWarm]) - Median(f.side[kStandInWarm])));
            t += "\n";
        }
    }
    return t;
}

// The cold stand-in's seconds by cause at the largest size (TimeByCause's names; rest: the walk and
// the work on each record).
std::string CausesTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                        Results& results) {
    std::vector<std::string> names;
    for (int c = 0; c < static_cast<int>(Cause::Count_); ++c)
        names.push_back(TimeByCause::Name(static_cast<Cause>(c)));
    names.push_back("rest");
    std::string t = "| Command | Rows | stand-in, cold |", rule = "|---|---:|---:|";
    for (const std::string& name : names) {
        t += Cell(name);
        rule += "---:|";
    }
    t += "\n" + rule + "\n";
    for (const BenchCommand* c : commands) {
        for (long n : options.rows) {
            Figures& f = results.figures[{n, c->name}];
            if (f.side[kStandInCold].empty())
                continue;
            t += std::string("| ") + c->name + " | " + WithCommas(n) + " | " +
                 Format("%.3f", Median(f.side[kStandInCold])) + " |";
            for (const std::string& name : names) {
                const double seconds = MedianOr0(f.causes[name]);
                t += Cell(seconds > 0 ? Format("%.3f", seconds) : std::string());
            }
            t += "\n";
        }
    }
    return t;
}

// The notes under the tables: how the runs were made, and the figures of the file and the program that
// are not a command's.
std::string Notes(const Options& options, Results& results) {
    std::string notes;
    notes += "Ours in the window: the key " + Format("%.1f", options.pauseSeconds) +
             " s after the window appeared, to the map of the box that ends the command; each question "
             "answered at once. Peers with PRAGMA synchronous = " +
             options.peerSynchronous + "; the large cache is " + std::to_string(options.cacheMiB) + " MiB.\n";
    std::vector<double> loads, ioWaits;
    for (auto& [key, f] : results.figures) {
        loads.insert(loads.end(), f.loads.begin(), f.loads.end());
        ioWaits.insert(ioWaits.end(), f.ioWaits.begin(), f.ioWaits.end());
    }
    if (!loads.empty())
        notes += "Load average (1 minute, /proc/loadavg) as each run of a command started: " +
                 MedianAndSpread(loads) + " on " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
                 " cores.\n";
    if (!ioWaits.empty())
        notes += "Some task waited for I/O in " + MedianAndSpread(ioWaits) +
                 " % of the minute before each run (/proc/pressure/io, some avg60).\n";
    notes += "Page cache: each cold copy dropped by fdatasync + posix_fadvise(DONTNEED)";
    double cached = 0;
    std::vector<double> startup, keyCost;
    for (auto& [key, f] : results.figures) {
        cached = std::max(cached, f.cachedAfterDrop);
        startup.insert(startup.end(), f.startup.begin(), f.startup.end());
        keyCost.insert(keyCost.end(), f.keyCost.begin(), f.keyCost.end());
    }
    notes +=
        ", after which at most " + Format("%.1f", cached * 100) + "% of a copy was still cached (mincore).\n";
    for (const auto& [n, seconds] : results.checkCold)
        notes += "The check of the whole " + WithCommas(n) +
                 "-row file from a cold cache (the program's worker): " + Format("%.3f", seconds) + " s.\n";
    if (!startup.empty())
        notes += "The window appeared " + MedianAndSpread(startup) +
                 " s after the process started (all runs); " + "xdotool took " +
                 Format("%.1f", Median(keyCost) * 1000) + " ms to send the key (median, included).\n";
    if (!results.blackBoxNote.empty())
        notes += "No black box: " + results.blackBoxNote + ".\n";
    if (options.startup && !results.lastSample.empty()) {
        StartupResult s = MeasureStartup(ProgramFolder() + "/fixcorvane", results.lastSample,
                                         options.work + "/startup", "Fix Corvane Database", 7);
        if (s.measured)
            notes += "Start-up on the " + WithCommas(options.rows.back()) +
                     "-row file without a window manager: " + Format("%.0f", Median(s.seconds) * 1000) +
                     " ms (" + s.note + ").\n";
        else
            notes += "Start-up: " + s.note + ".\n";
    }
    return notes;
}

// Prints the tables and notes (but for --quick) and writes them to --markdown's file.
void Publish(const Options& options, const std::string& text) {
    if (!options.quick)
        std::printf("\n%s", text.c_str());
    if (!options.markdown.empty()) {
        FILE* out = std::fopen(options.markdown.c_str(), "w");
        if (!out)
            throw std::runtime_error("cannot write " + options.markdown);
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
}

// Removes the benchmark's own work folder and what it wrote there.
void RemoveWorkFolder(const Options& options) {
    for (long n : options.rows) {
        RemoveDatabaseFile(options.work + "/bench-" + std::to_string(n) + ".mdb");
        RemoveDatabaseFile(options.work + "/keys-" + std::to_string(n) + ".mdb");
    }
    for (const char* folder : {"/startup", "/program", "/program-warm"}) {
        RemoveDatabaseFile(options.work + folder + "/Corvane.mdb");
        unlink((options.work + folder + "/fixcorvane").c_str());
        rmdir((options.work + folder).c_str());
    }
    rmdir(options.work.c_str());
}

int Main(int argc, char** argv) {
    Options options = ParseArguments(argc, argv);
    const bool ownWork = PrepareWorkFolder(options);
    const std::vector<const BenchCommand*> commands = ChosenCommands(options);
    Results results;
    std::unique_ptr<VirtualDesktop> desktop;
    if (!options.sides[kBlackBox] && !options.sides[kBlackBoxWarm]) {
        results.blackBoxNote = "not chosen";
    } else if (DesktopAvailable(&results.blackBoxNote)) {
        results.blackBoxNote.clear();
        desktop = std::make_unique<VirtualDesktop>(true);
        for (int side : {kBlackBox, kBlackBoxWarm}) {
            const std::string folder = ProgramCopy(options, side);
            mkdir(folder.c_str(), 0755);
            CopyFileSynced(ProgramFolder() + "/fixcorvane", folder + "/fixcorvane");
            chmod((folder + "/fixcorvane").c_str(), 0755);
        }
    }
    for (long n : options.rows)
        MeasureSize(options, desktop.get(), commands, n, results);
    desktop.reset();
    Publish(options, MainTable(options, commands, results) + "\n" + FloorTable(options, commands, results) +
                         "\n" + PerRowTable(options, commands, results) + "\n" +
                         SidesTable(options, commands, results) + "\n" +
                         CausesTable(options, commands, results) + "\n" + Notes(options, results));
    if (ownWork && !options.keep)
        RemoveWorkFolder(options);
    if (!results.blackBoxNote.empty())
        std::printf("corvane-bench: the real program was not run: %s\n", results.blackBoxNote.c_str());
    if (results.failures) {
        std::fprintf(stderr, "corvane-bench: %d run(s) FAILED or gave different rows\n", results.failures);
        return 1;
    }
    std::printf("corvane-bench: every side left the same rows as the combined peer\n");
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::string(argv[1]) == "--child") {
            const std::string side = argv[2];
            if (side == "ours" && (argc == 5 || argc == 6))
                return bench::RunOursChild(argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 0);
            if (side == "check" && argc == 5)
                return bench::RunCheckChild(argv[4]);
            if (side == "peer" && argc == 9)
                return bench::RunPeerChild(argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7], argv[8]);
            std::fprintf(stderr, "corvane-bench: a wrong --child call\n");
            return 2;
        }
        if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
            std::fputs(bench::kUsage, stdout);
            return 0;
        }
        return bench::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-bench: %s\n", e.what());
        return 1;
    }
}
