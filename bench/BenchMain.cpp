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
#include "bench/PeerSql.h"
#include "bench/Process.h"
#include "bench/Startup.h"
#include "db/TimeByCause.h"
#include "tests/support/BoxLines.h"
#include "tests/support/TestSupport.h"

namespace bench {
namespace {

constexpr const char* kUsage =
    "usage: corvane-bench [--quick] [--rows N,N,...] [--runs R] [--only CMD,CMD,...] [--work DIR]\n"
    "                     [--pause S] [--cache-mib M] [--peer-synchronous S] [--no-black-box]\n"
    "                     [--markdown FILE] [--no-startup] [--keep]\n"
    "  --quick        2,000 rows, one run, a 0.5 s pause: checks that the results agree, times nothing\n"
    "  --rows         the table sizes (default 1000000)\n"
    "  --runs         runs of each side (default 3; medians and the spread are printed)\n"
    "  --only         the commands to run (default all seven)\n"
    "  --work         the folder for the databases (default a new folder under /tmp, removed after)\n"
    "  --pause        seconds from the window's appearance to the command's key (default 3)\n"
    "  --cache-mib    the page cache of the peers that have a large one (default 256)\n"
    "  --peer-synchronous  the peer's PRAGMA synchronous (default FULL, as the program's)\n"
    "  --no-black-box the stand-in and the peers only, without the real program\n"
    "  --markdown     also write the results as Markdown tables to FILE\n"
    "  --no-startup   skip the start-up measurement\n";

struct Options {
    bool quick = false;
    std::vector<long> rows = {1000000};
    int runs = 3;
    std::vector<std::string> only;
    std::string work;
    std::string markdown;
    bool startup = true;
    bool keep = false;
    bool blackBox = true;
    // A person's pace from the window appearing to choosing a command. Work the program begins at the
    // open counts only where it is not done by then.
    double pauseSeconds = 3.0;
    int cacheMiB = 256;
    std::string peerSynchronous = kPeerSynchronous;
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
            for (const std::string& n : SplitCommas(value()))
                o.rows.push_back(std::stol(n));
        } else if (a == "--runs") {
            o.runs = std::max(1, std::stoi(value()));
        } else if (a == "--only") {
            o.only = SplitCommas(value());
            for (const std::string& c : o.only)
                if (!FindCommand(c))
                    throw std::runtime_error("no command " + c);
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
            o.blackBox = false;
        } else if (a == "--markdown") {
            o.markdown = value();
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
    kCombined,      // the combined peer form with a large cache, cold
    kSides
};

constexpr const char* kSideNames[kSides] = {"black box",
                                            "black box, warm",
                                            "stand-in, cold",
                                            "stand-in, warm",
                                            "peer per pass, cold",
                                            "peer per pass, warm",
                                            "peer per pass + cache, cold",
                                            "peer combined + cache, cold"};

struct Figures {
    std::vector<double> side[kSides];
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
    return side == kBlackBoxWarm || side == kStandInWarm || side == kShellWarm ? 0 : DropFromPageCache(file);
}

// One run of every side of the command, each on its own copy, in an order that turns with the run;
// the results checked and the times added to f. A failure or a difference counts in results.failures.
void RunAllSides(const Options& options, VirtualDesktop* desktop, const BenchCommand& command, int run,
                 long n, const std::string& start, Figures& f, Results& results) {
    const std::string pauseMs = std::to_string(static_cast<int>(options.pauseSeconds * 1000));
    const std::string cacheKiB = std::to_string(options.cacheMiB * 1024);
    RunReport reports[kSides];
    bool ran[kSides] = {};
    std::string difference;
    for (int k = 0; k < kSides; ++k) {
        const int side = (k + run) % kSides;
        if ((side == kBlackBox || side == kBlackBoxWarm) && !desktop)
            continue;
        const std::string file = SideFile(options, side);
        f.cachedAfterDrop = std::max(f.cachedAfterDrop, PrepareCopy(start, file, side));
        try {
            switch (side) {
                case kBlackBox:
                case kBlackBoxWarm: {
                    const BlackBoxRun bb =
                        RunBlackBox(*desktop, command, ProgramCopy(options, side), options.pauseSeconds);
                    if (!bb.failure.empty())
                        throw std::runtime_error("the black box: " + bb.failure);
                    reports[side].seconds = bb.seconds;
                    f.startup.push_back(bb.startup);
                    f.keyCost.push_back(bb.keyCost);
                    f.peakRssKiB = std::max(f.peakRssKiB, bb.peakRssKiB);
                    break;
                }
                case kStandInCold:
                case kStandInWarm:
                    reports[side] = RunSide("ours", command, file, {pauseMs});
                    break;
                case kShellCold:
                case kShellWarm:
                    reports[side] = RunSide("peer", command, file, {"PerPass", "0", options.peerSynchronous});
                    break;
                case kPerPassCache:
                    reports[side] =
                        RunSide("peer", command, file, {"PerPass", cacheKiB, options.peerSynchronous});
                    break;
                case kCombined:
                    reports[side] =
                        RunSide("peer", command, file, {"Combined", cacheKiB, options.peerSynchronous});
                    break;
            }
            ran[side] = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FAILED %s, %ld rows, %s: %s\n", command.name, n, kSideNames[side],
                         e.what());
            ++results.failures;
        }
    }
    // The stand-in's boxes and counts against the peer's per-pass counts; every file against the
    // combined peer's (on later runs the black boxes' only, the others having been shown the same).
    const long long rows = CountRows(start, command.counted);
    for (int side : {kStandInCold, kStandInWarm})
        if (difference.empty() && ran[side] && ran[kShellWarm])
            difference = CheckReport(command, reports[side], reports[kShellWarm], rows);
    if (ran[kCombined]) {
        for (int side = 0; side < kSides && difference.empty(); ++side) {
            if (side == kCombined || !ran[side] || (run > 0 && side != kBlackBox && side != kBlackBoxWarm))
                continue;
            const std::string d = CompareDatabases(SideFile(options, side), SideFile(options, kCombined));
            if (!d.empty())
                difference = std::string(kSideNames[side]) + " against the combined peer: " + d;
        }
        // The comparison must be able to fail: the peer's result differs from the starting file.
        if (difference.empty() && run == 0 && CompareDatabases(start, SideFile(options, kCombined)).empty())
            difference = "the peer changed nothing, so the comparison proves nothing";
    }
    if (!difference.empty()) {
        std::fprintf(stderr, "DIFFERENT %s, %ld rows, run %d: %s\n", command.name, n, run + 1,
                     difference.c_str());
        ++results.failures;
    }
    std::printf("  run %d %-24s", run + 1, command.name);
    for (int side = 0; side < kSides; ++side) {
        if (!ran[side])
            continue;
        f.side[side].push_back(reports[side].seconds);
        std::printf(" %.3f", reports[side].seconds);
    }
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

// Every run of every chosen command on the file of n rows a table, which it writes first (and removes
// after, but for the largest size or with --keep), and the check of that file from a cold cache.
void MeasureSize(const Options& options, VirtualDesktop* desktop,
                 const std::vector<const BenchCommand*>& commands, long n, Results& results) {
    std::string sample, keysClean;
    const double written = Now();
    MakeDatabases(options.work, n, &sample, &keysClean);
    results.lastSample = sample;
    std::printf("%s rows a table: the file written in %.1f s in %s\n", WithCommas(n).c_str(), Now() - written,
                options.work.c_str());
    std::printf("  seconds of each side:");
    for (const char* name : kSideNames)
        std::printf(" %s |", name);
    std::printf("\n");
    if (!options.quick) {
        const std::string copy = options.work + "/check.mdb";
        PrepareCopy(sample, copy, kStandInCold);
        results.checkCold[n] = RunSide("check", *commands.front(), copy).seconds;
        RemoveDatabaseFile(copy);
    }
    for (int run = 0; run < options.runs; ++run)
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

// The table the user's figure is in: ours in the window against the strongest peer (the cold peer of
// the least median) and the peer per pass as the sqlite3 shell runs it.
std::string MainTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                      Results& results) {
    std::string t =
        "| Command | Rows | Ours, in the window (s) | Strongest peer (s) | Its form | Ours/strongest | Peer "
        "per "
        "pass, shell (s) | Ours/shell | Peak RSS, ours (MiB) "
        "|\n|---|---:|---:|---:|---|---:|---:|---:|---:|\n";
    for (const BenchCommand* c : commands) {
        for (long n : options.rows) {
            const Figures& f = results.figures[{n, c->name}];
            int strongest = kShellCold;
            for (int side : {kPerPassCache, kCombined})
                if (!f.side[side].empty() &&
                    (f.side[strongest].empty() || Median(f.side[side]) < Median(f.side[strongest])))
                    strongest = side;
            const double ours = MedianOr0(f.side[kBlackBox]), best = MedianOr0(f.side[strongest]),
                         shell = MedianOr0(f.side[kShellCold]);
            t += std::string("| ") + c->name + " | " + WithCommas(n) + " |" +
                 Cell(MedianAndSpread(f.side[kBlackBox])) + Cell(MedianAndSpread(f.side[strongest])) +
                 Cell(kSideNames[strongest]) + Cell(best > 0 && ours > 0 ? Format("%.2f", ours / best) : "") +
                 Cell(MedianAndSpread(f.side[kShellCold])) +
                 Cell(shell > 0 && ours > 0 ? Format("%.2f", ours / shell) : "") +
                 Cell(f.peakRssKiB ? Format("%.1f", f.peakRssKiB / 1024.0) : "") + "\n";
        }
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
    const long n = options.rows.back();
    std::string t = "| Command | stand-in, cold |", rule = "|---|---:|";
    for (const std::string& name : names) {
        t += Cell(name);
        rule += "---:|";
    }
    t += "\n" + rule + "\n";
    for (const BenchCommand* c : commands) {
        Figures& f = results.figures[{n, c->name}];
        if (f.side[kStandInCold].empty())
            continue;
        t += std::string("| ") + c->name + " | " + Format("%.3f", Median(f.side[kStandInCold])) + " |";
        for (const std::string& name : names) {
            const double seconds = MedianOr0(f.causes[name]);
            t += Cell(seconds > 0 ? Format("%.3f", seconds) : std::string());
        }
        t += "\n";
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
    if (!options.blackBox) {
        results.blackBoxNote = "--no-black-box";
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
    Publish(options, MainTable(options, commands, results) + "\n" + SidesTable(options, commands, results) +
                         "\n" + CausesTable(options, commands, results) + "\n" + Notes(options, results));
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
            if (side == "peer" && argc == 8)
                return bench::RunPeerChild(argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7]);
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
