// corvane-bench: times every command of Fix Corvane Database against the strongest set-based SQL that
// does the same repair, on demo databases of 10,000, 100,000 and 1,000,000 rows a table, and checks
// that both leave the same rows. Each timed run is a fresh child process on a fresh copy of the file;
// ours and the peer's runs are interleaved. Prints per command and size the medians, the ratio
// ours/SQL, rows per second and our peak memory, then the start-up time of the real program.
// Exits non-zero when any result differs. --quick (2,000 rows, one run) checks the results only.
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

#include "bench/Child.h"
#include "bench/Commands.h"
#include "bench/Compare.h"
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
    "                     [--markdown FILE] [--no-startup] [--keep]\n"
    "  --quick        2,000 rows, one run, no start-up: checks that the results agree, times nothing\n"
    "  --rows         the table sizes (default 10000,100000,1000000)\n"
    "  --runs         timed runs of each side (default 5; the medians are printed)\n"
    "  --only         the commands to run (default all seven)\n"
    "  --work         the folder for the databases (default a new folder under /tmp, removed after)\n"
    "  --markdown     also write the results as a Markdown table to FILE\n"
    "  --no-startup   skip the start-up measurement\n";

struct Options {
    bool quick = false;
    std::vector<long> rows = {10000, 100000, 1000000};
    int runs = 5;
    std::vector<std::string> only;
    std::string work;
    std::string markdown;
    bool startup = true;
    bool keep = false;
    // How long after the open our command is started in the timed runs: a person's pace from the
    // window appearing to choosing a command. Work the program begins at the open counts only where it
    // is not done by then. One more run of each command starts at once. --quick, which times nothing,
    // does not wait.
    int chosenAfterMs = 3000;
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

// One child's run of a side ("ours", "peer", "check", "idle"); ours starts its command startAfterMs
// after the open.
RunReport RunSide(const std::string& side, const BenchCommand& command, const std::string& file,
                  int startAfterMs = 0) {
    std::vector<std::string> args = {ProgramFolder() + "/corvane-bench", "--child", side, command.name, file};
    if (side == "ours")
        args.push_back(std::to_string(startAfterMs));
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

struct Figures {
    std::vector<double> ours, peer;
    std::map<std::string, std::vector<double>> causes;  // our runs' seconds by cause
    double atOnce = 0;  // our command started at once after the open (one run)
    long peakRssKiB = 0;
    long long rows = 0;
};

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

// Builds the demo database of n rows a table and the cleaned copy that Restore primary keys starts from.
void MakeDatabases(const std::string& work, long n, std::string* sample, std::string* keysClean) {
    *sample = work + "/sample-" + std::to_string(n) + ".mdb";
    *keysClean = work + "/keys-" + std::to_string(n) + ".mdb";
    RemoveDatabaseFile(*sample);
    RemoveDatabaseFile(*keysClean);
    ChildResult made = RunChild({ProgramFolder() + "/corvane-sample", *sample, "--rows", std::to_string(n)});
    if (made.exitStatus != 0)
        throw std::runtime_error("corvane-sample failed for " + std::to_string(n) + " rows");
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
    std::map<long, long> idleRss;  // rows: the peak RSS of a child that only opens and closes the file
    std::map<long, double> check;  // rows: the time of the check of the whole file before the first write
    std::string lastSample;        // the database of the largest size, for the start-up measurement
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

// One timed run of each side of the command on fresh copies of its starting database, ours first or
// second as k and run say; both results checked and the times added to f. Counts a failure or a
// difference in results.failures.
void TimeOnePair(const Options& options, const BenchCommand& command, int run, size_t k, long n,
                 const std::string& sample, const std::string& keysClean, Figures& f, Results& results) {
    const std::string start = command.start == Start::KeysClean ? keysClean : sample;
    const std::string oursFile = options.work + "/ours.mdb", peerFile = options.work + "/peer.mdb";
    f.rows = CountRows(start, command.counted);
    CopyFileSynced(start, oursFile);
    CopyFileSynced(start, peerFile);
    RunReport ours, peer;
    try {
        // Alternate which side goes first, so that neither always finds the cache as the other left it.
        if ((run + k) % 2 == 0) {
            ours = RunSide("ours", command, oursFile, options.chosenAfterMs);
            peer = RunSide("peer", command, peerFile);
        } else {
            peer = RunSide("peer", command, peerFile);
            ours = RunSide("ours", command, oursFile, options.chosenAfterMs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAILED %s, %ld rows: %s\n", command.name, n, e.what());
        ++results.failures;
        RemoveDatabaseFile(oursFile);
        RemoveDatabaseFile(peerFile);
        return;
    }
    std::string difference = CheckReport(command, ours, peer, f.rows);
    if (difference.empty())
        difference = CompareDatabases(oursFile, peerFile);
    // The comparison must be able to fail: the peer's result differs from the file both sides started
    // from, or the sample held nothing for this command to repair.
    if (difference.empty() && run == 0 && CompareDatabases(start, peerFile).empty())
        difference = "the peer changed nothing, so the comparison proves nothing";
    if (!difference.empty()) {
        std::fprintf(stderr, "DIFFERENT %s, %ld rows, run %d: %s\n", command.name, n, run + 1,
                     difference.c_str());
        ++results.failures;
    }
    f.ours.push_back(ours.seconds);
    f.peer.push_back(peer.seconds);
    double rest = ours.seconds;
    for (const auto& [cause, seconds] : ours.causes) {
        f.causes[cause].push_back(seconds);
        rest -= seconds;
    }
    f.causes["rest"].push_back(rest);
    if (run == 0 && !options.quick) {
        CopyFileSynced(start, oursFile);
        try {
            f.atOnce = RunSide("ours", command, oursFile, 0).seconds;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FAILED %s at once, %ld rows: %s\n", command.name, n, e.what());
            ++results.failures;
        }
    }
    f.peakRssKiB = std::max(f.peakRssKiB, ours.peakRssKiB);
    std::printf("  run %d %-24s ours %8.3f s  SQL %8.3f s  %s\n", run + 1, command.name, ours.seconds,
                peer.seconds, difference.empty() ? "same rows" : "DIFFERENT");
    std::fflush(stdout);
    RemoveDatabaseFile(oursFile);
    RemoveDatabaseFile(peerFile);
}

// Every run of every chosen command on the databases of n rows a table, which it writes first (and
// removes after, but for the largest size or with --keep).
void MeasureSize(const Options& options, const std::vector<const BenchCommand*>& commands, long n,
                 Results& results) {
    std::string sample, keysClean;
    MakeDatabases(options.work, n, &sample, &keysClean);
    results.lastSample = sample;
    results.idleRss[n] = RunSide("idle", *commands.front(), sample).peakRssKiB;
    if (!options.quick)
        results.check[n] = RunSide("check", *commands.front(), sample).seconds;
    std::printf("%s rows a table: databases written in %s\n", WithCommas(n).c_str(), options.work.c_str());
    for (int run = 0; run < options.runs; ++run)
        for (size_t k = 0; k < commands.size(); ++k)
            TimeOnePair(options, *commands[k], run, k, n, sample, keysClean,
                        results.figures[{n, commands[k]->name}], results);
    if (n != options.rows.back() && !options.keep) {
        RemoveDatabaseFile(sample);
        RemoveDatabaseFile(keysClean);
    }
}

// The Markdown table of the medians, a row for each command and size.
std::string MediansTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                         Results& results) {
    std::string table =
        "| Command | Rows | Ours (s) | SQL (s) | Ours/SQL | Ours at once (s) | Rows/s (ours) | Peak RSS, "
        "ours "
        "(MiB) |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const BenchCommand* c : commands) {
        for (long n : options.rows) {
            const Figures& f = results.figures[{n, c->name}];
            if (f.ours.empty())
                continue;
            const double ours = Median(f.ours), peer = Median(f.peer);
            table += std::string("| ") + c->name + " | " + WithCommas(n) + " | " + Format("%.3f", ours) +
                     " | " + Format("%.3f", peer) + " | " + Format("%.2f", ours / peer) + " | " +
                     Format("%.3f", f.atOnce) + " | " + WithCommas(static_cast<long long>(f.rows / ours)) +
                     " | " + Format("%.1f", f.peakRssKiB / 1024.0) + " |\n";
        }
    }
    return table;
}

// Where our time went at the largest size: the medians of each cause over the timed runs, and of the
// rest of each run (the walk itself and the work on each record: the run's time less its causes').
std::string CausesTable(const Options& options, const std::vector<const BenchCommand*>& commands,
                        Results& results) {
    std::vector<std::string> names;
    for (int c = 0; c < static_cast<int>(Cause::Count_); ++c)
        names.push_back(TimeByCause::Name(static_cast<Cause>(c)));
    const long n = options.rows.back();
    std::string table =
        "Where our time went at " + WithCommas(n) + " rows (medians, seconds):\n\n| Command | Ours |";
    std::string rule = "|---|---:|";
    for (const std::string& name : names) {
        table += " " + name + " |";
        rule += "---:|";
    }
    table += " rest |\n" + rule + "---:|\n";
    for (const BenchCommand* c : commands) {
        Figures& f = results.figures[{n, c->name}];
        if (f.ours.empty())
            continue;
        table += std::string("| ") + c->name + " | " + Format("%.3f", Median(f.ours)) + " |";
        for (const std::string& name : names) {
            const double seconds = f.causes[name].empty() ? 0 : Median(f.causes[name]);
            table += " " + (seconds > 0 ? Format("%.3f", seconds) : std::string("")) + " |";
        }
        table += " " + (f.causes["rest"].empty() ? std::string() : Format("%.3f", Median(f.causes["rest"]))) +
                 " |\n";
    }
    return table;
}

// The notes under the table: the idle peak memory of each size, how the Fix commands' time per row
// grows from the smallest size to the largest, and the start-up time (measured here, unless
// --no-startup).
std::string Notes(const Options& options, const std::vector<const BenchCommand*>& commands,
                  Results& results) {
    std::string notes;
    notes += "Ours: from the command's start in a program opened " +
             Format("%.0f", options.chosenAfterMs / 1000.0) +
             " s before; at once: started right after the open (one run), so the check of the file before "
             "the first write is waited for.\n";
    for (long n : options.rows) {
        notes += "Peak RSS of a child that only opens and closes the " + WithCommas(n) +
                 "-row database: " + Format("%.1f", results.idleRss[n] / 1024.0) + " MiB.\n";
        if (results.check.count(n))
            notes += "The check of the whole " + WithCommas(n) +
                     "-row file (PRAGMA quick_check): " + Format("%.3f", results.check[n]) + " s.\n";
    }
    if (options.rows.size() > 1) {
        const long lo = options.rows.front(), hi = options.rows.back();
        for (const BenchCommand* c : commands) {
            const Figures& a = results.figures[{lo, c->name}];
            const Figures& b = results.figures[{hi, c->name}];
            if (a.ours.empty() || b.ours.empty() || c->report != Report::FixStatus)
                continue;
            const double growth =
                (Median(b.ours) / static_cast<double>(hi)) / (Median(a.ours) / static_cast<double>(lo));
            notes += std::string(c->name) + ": time per row at " + WithCommas(hi) + " rows is " +
                     Format("%.2f", growth) + "x that at " + WithCommas(lo) + ".\n";
        }
    }
    if (options.startup && !results.lastSample.empty()) {
        StartupResult s = MeasureStartup(ProgramFolder() + "/fixcorvane", results.lastSample,
                                         options.work + "/startup", "Fix Corvane Database", 7);
        if (s.measured)
            notes += "Start-up on the " + WithCommas(options.rows.back()) +
                     "-row database: " + Format("%.0f", Median(s.seconds) * 1000) + " ms (" + s.note +
                     "; fastest " +
                     Format("%.0f", *std::min_element(s.seconds.begin(), s.seconds.end()) * 1000) +
                     " ms, slowest " +
                     Format("%.0f", *std::max_element(s.seconds.begin(), s.seconds.end()) * 1000) + " ms).\n";
        else
            notes += "Start-up: " + s.note + ".\n";
    }
    return notes;
}

// Prints the table and the notes (but for --quick) and writes them to --markdown's file.
void Publish(const Options& options, const std::string& table, const std::string& notes) {
    if (!options.quick)
        std::printf("\n%s\n%s", table.c_str(), notes.c_str());
    if (!options.markdown.empty()) {
        FILE* out = std::fopen(options.markdown.c_str(), "w");
        if (!out)
            throw std::runtime_error("cannot write " + options.markdown);
        std::fprintf(out, "%s\n%s", table.c_str(), notes.c_str());
        std::fclose(out);
    }
}

// Removes the benchmark's own work folder and what it wrote there.
void RemoveWorkFolder(const Options& options) {
    for (long n : options.rows) {
        RemoveDatabaseFile(options.work + "/sample-" + std::to_string(n) + ".mdb");
        RemoveDatabaseFile(options.work + "/keys-" + std::to_string(n) + ".mdb");
    }
    RemoveDatabaseFile(options.work + "/startup/Corvane.mdb");
    unlink((options.work + "/startup/fixcorvane").c_str());
    rmdir((options.work + "/startup").c_str());
    rmdir(options.work.c_str());
}

int Main(int argc, char** argv) {
    Options options = ParseArguments(argc, argv);
    if (options.quick)
        options.chosenAfterMs = 0;
    const bool ownWork = PrepareWorkFolder(options);
    const std::vector<const BenchCommand*> commands = ChosenCommands(options);
    Results results;
    for (long n : options.rows)
        MeasureSize(options, commands, n, results);
    Publish(options, MediansTable(options, commands, results),
            (options.quick ? std::string() : CausesTable(options, commands, results) + "\n") +
                Notes(options, commands, results));
    if (ownWork && !options.keep)
        RemoveWorkFolder(options);
    if (results.failures) {
        std::fprintf(stderr, "corvane-bench: %d run(s) FAILED or gave different rows\n", results.failures);
        return 1;
    }
    std::printf("corvane-bench: every command left the same rows as its SQL peer\n");
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::string(argv[1]) == "--child") {
            const std::string side = argv[2];
            if (side == "idle" && argc == 5)
                return bench::RunIdleChild(argv[4]);
            if (side == "ours" && (argc == 5 || argc == 6))
                return bench::RunOursChild(argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 0);
            if (side == "check" && argc == 5)
                return bench::RunCheckChild(argv[4]);
            if (side == "peer" && argc == 5)
                return bench::RunPeerChild(argv[3], argv[4]);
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
