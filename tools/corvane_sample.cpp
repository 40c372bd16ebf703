// corvane-sample: writes a new demo billing database, an SQLite 3 file in the format that Fix Corvane
// Database reads (docs/database-format.md), with every table and field of db/Schema.h, each of its
// declared type, and a Settings row. Without --rows it holds a few dozen hand-made rows with at least
// one case of every fault that the program's commands repair; with --rows N it holds N generated rows
// in each billing table, about 10% of them with each kind of fault, reproducible from a seed. The file is
// written under a temporary name in the target folder and moved to its name only when complete, and never
// over an existing file.
//
// The default set (what each command finds in it):
// - Fix Matters: a Null in each of the 17 fields its null pass tests, Nulls in the four amounts only
//   its amount pass tests, amounts off whole cents in each of the five amounts (both signs, exact
//   half cents among them), and the mixed cases of a Null DiscPct with a TaxDue of 12.3456 and of a
//   Null MatterName with a Null RetBal.
// - Fix Payments and Adjustments: a Null in each of its six fields, amounts off whole cents in each of
//   the four (12.3450, -0.0050, 0.0049, -7.5050), and a Null RetAcct with a TaxAmt of 0.0050.
// - Fix Fees and Expenses: a Null in each of its five fields, and a Null Repeat beside an InUse of 1.
// - Fix Retainers: a Null and an amount off whole cents in each of its three amounts.
// - Delete Null Client Numbers: two rows with a Null ClientID in each of TimeTrx, PmtTrx, Clients and
//   Matters.
// - Remove Duplicate Payments and Adjustments: TrxNum values 7, 7, 7 and 5, 5, 6, 6, 6, 9 in PmtTrx,
//   stored out of order; no TrxNum is Null.
// - Restore Primary Keys: no table but Settings has a primary key. TimeTrx's TrxNum values are
//   distinct, so its key can be built at once. PmtTrx's key is refused until the duplicates are
//   removed; Matters' key (ClientID, CaseID pairs are distinct) is refused until the matters with a
//   Null ClientID are deleted.
// With --rows N, TimeTrx's TrxNum values and Matters' (ClientID, CaseID) pairs are likewise distinct.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/Schema.h"
#include "tests/support/PlainSql.h"
#include "tests/support/SchemaSql.h"

namespace {

namespace M = schema::Matters;
namespace P = schema::PmtTrx;
namespace T = schema::TimeTrx;
namespace R = schema::Trust;
namespace C = schema::Clients;

constexpr const char* kUsage =
    "usage: corvane-sample PATH [--rows N] [--version V] [--seed S]\n"
    "Writes a new demo billing database at PATH, in the format that Fix Corvane Database reads.\n"
    "  (no --rows)   a few dozen rows holding every kind of fault that the program repairs\n"
    "  --rows N      N rows in each billing table, about 10% of them with each kind of fault\n"
    "  --version V   the version stored in Settings, times 100 (default 216, which stands for 2.16)\n"
    "  --seed S      with --rows: the seed of the generated rows (default 1); one seed, one file\n"
    "PATH must not exist yet: the tool never overwrites a file.\n";

// A wrong command line; main prints the message and the usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string path;
    std::optional<std::int64_t> rows;
    int version = 216;
    std::uint64_t seed = 1;
};

// Parses a whole decimal number in [lo, hi]; throws UsageError naming the option otherwise.
template <typename Int>
Int ParseNumber(std::string_view option, std::string_view text, Int lo, Int hi) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not \"" + std::string(text) + "\"");
    return value;
}

// Reads the command line. Returns nullopt for --help. Throws UsageError.
std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    bool havePath = false, haveRows = false, haveVersion = false, haveSeed = false, endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!endOfOptions && (arg == "--help" || arg == "-h"))
            return std::nullopt;
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (endOfOptions || arg.empty() || arg[0] != '-') {
            if (havePath)
                throw UsageError("one PATH only, but \"" + std::string(arg) + "\" is a second");
            if (arg.empty())
                throw UsageError("PATH is empty");
            options.path = arg;
            havePath = true;
            continue;
        }
        std::string_view name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        bool* seen = name == "--rows"      ? &haveRows
                     : name == "--version" ? &haveVersion
                     : name == "--seed"    ? &haveSeed
                                           : nullptr;
        if (!seen)
            throw UsageError("unknown option \"" + std::string(arg) + "\"");
        if (*seen)
            throw UsageError(std::string(name) + " is given twice");
        *seen = true;
        if (!inlineValue) {
            if (i + 1 >= argc)
                throw UsageError(std::string(name) + " needs a value");
            value = argv[++i];
        }
        // TrxNum values are read as 32-bit integers, so the row count must fit one.
        if (name == "--rows")
            options.rows = ParseNumber<std::int64_t>(name, value, 0, INT32_MAX);
        if (name == "--version")
            options.version = ParseNumber<int>(name, value, INT16_MIN, INT16_MAX);
        if (name == "--seed")
            options.seed = ParseNumber<std::uint64_t>(name, value, 0, UINT64_MAX);
    }
    if (!havePath)
        throw UsageError("PATH is missing");
    if (haveSeed && !haveRows)
        throw UsageError("--seed applies only with --rows");
    return options;
}

// ---- The file under its temporary name --------------------------------------------------------------

// The temporary file's path, for the signal handler: an interrupted run removes its half-written file.
char gTempPath[4096];

extern "C" void RemoveTempAndExit(int sig) {
    if (gTempPath[0])
        unlink(gTempPath);
    _exit(128 + sig);
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The folder part of a path, never empty ("." for a bare name), so that no path handed to SQLite
// starts with "file:" and is read as a URI.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A new, empty file beside the target, removed again unless Commit moves it to the target's name.
class TempFile {
  public:
    explicit TempFile(const std::string& target) : target_(target) {
        std::string name = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
        path_ = FolderOf(target) + "/." + name + ".XXXXXX";
        if (path_.size() >= sizeof gTempPath)
            throw std::runtime_error("the path is too long: " + target);
        fd_ = mkstemp(path_.data());
        if (fd_ < 0)
            throw std::runtime_error("cannot create a file in the folder " + FolderOf(target) + ": " +
                                     ErrnoText(errno));
        std::memcpy(gTempPath, path_.c_str(), path_.size() + 1);
    }
    ~TempFile() {
        if (fd_ >= 0)
            close(fd_);
        if (!committed_) {
            unlink(path_.c_str());
            gTempPath[0] = '\0';
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Path with its folder, as SQLite is to open it.
    const std::string& Path() const { return path_; }

    // Flushes the complete file to disk, gives it the permissions a newly created file gets, and moves
    // it to the target's name, which must still be free. Throws std::runtime_error.
    void Commit() {
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0 || fsync(fd_) != 0)
            throw std::runtime_error("cannot write " + path_ + ": " + ErrnoText(errno));
        if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            if (error == EINVAL || error == ENOSYS) {
                // A file system without the no-replace rename: link() also refuses an existing name.
                if (link(path_.c_str(), target_.c_str()) != 0)
                    error = errno;
                else
                    error = 0;
            }
            if (error == EEXIST)
                throw std::runtime_error(
                    target_ + " appeared while the database was being written; it was left as it is");
            if (error != 0)
                throw std::runtime_error("cannot name the file " + target_ + ": " + ErrnoText(error));
            unlink(path_.c_str());
        }
        committed_ = true;
        gTempPath[0] = '\0';
        int dir = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            fsync(dir);  // makes the new name itself durable; a failure here loses nothing written
            close(dir);
        }
    }

  private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// ---- SQLite ------------------------------------------------------------------------------------------

using plainsql::Exec;
using plainsql::Quote;
using plainsql::Throw;

bool Same(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// Inserts rows into one table through one prepared statement. Set values by column (found once with
// Col), then Insert; every column not set since the last Insert is stored as Null.
class TableWriter {
  public:
    TableWriter(sqlite3* db, const schema::TableDefinition& table) : db_(db), table_(table) {
        std::string sql = "INSERT INTO " + Quote(table.name) + " (";
        std::string params;
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            sql += (i ? ", " : "") + Quote(table.fields[i].name);
            params += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + params + ")";
        stmt_ = plainsql::Prepare(db, sql);
        texts_.resize(table.fields.size());
    }

    int Col(const char* field) const {
        for (std::size_t i = 0; i < table_.fields.size(); ++i)
            if (Same(table_.fields[i].name, field))
                return static_cast<int>(i);
        throw std::logic_error(std::string("no field ") + field + " in " + table_.name);
    }

    void Null(int col) { Check(sqlite3_bind_null(stmt_.get(), col + 1)); }
    void Int(int col, std::int64_t v) { Check(sqlite3_bind_int64(stmt_.get(), col + 1, v)); }
    void Real(int col, double v) { Check(sqlite3_bind_double(stmt_.get(), col + 1, v)); }
    // The text is copied into a buffer of the column's own, which keeps its capacity from row to row.
    void Text(int col, std::string_view v) {
        texts_[col].assign(v);
        Check(sqlite3_bind_text(stmt_.get(), col + 1, texts_[col].data(),
                                static_cast<int>(texts_[col].size()), SQLITE_STATIC));
    }
    // An amount as the format stores it: INTEGER units when whole, otherwise the double nearest to
    // tenThousandths / 10000 (exact on reading back below 2^51 ten-thousandths, far above these values).
    void Amount(int col, std::int64_t tenThousandths) {
        if (tenThousandths % 10000 == 0)
            Int(col, tenThousandths / 10000);
        else
            Real(col, static_cast<double>(tenThousandths) / 10000.0);
    }
    void Date(int col, int daysSince1970) {
        std::chrono::year_month_day d{std::chrono::sys_days{std::chrono::days{daysSince1970}}};
        char text[] = "0000-00-00 00:00:00";
        auto digits = [&text](int at, unsigned value, int count) {
            for (int i = count - 1; i >= 0; --i, value /= 10)
                text[at + i] = static_cast<char>('0' + value % 10);
        };
        digits(0, static_cast<unsigned>(static_cast<int>(d.year())), 4);
        digits(5, static_cast<unsigned>(d.month()), 2);
        digits(8, static_cast<unsigned>(d.day()), 2);
        Text(col, text);
    }
    void YesNo(int col, bool v) { Int(col, v ? 1 : 0); }

    void Insert() {
        if (sqlite3_step(stmt_.get()) != SQLITE_DONE)
            Throw(db_, std::string("insert into ") + table_.name);
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
        ++count_;
    }
    std::int64_t Count() const { return count_; }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK)
            Throw(db_, std::string("bind in ") + table_.name);
    }
    sqlite3* db_;
    const schema::TableDefinition& table_;
    plainsql::Statement stmt_;
    std::vector<std::string> texts_;
    std::int64_t count_ = 0;
};

const schema::TableDefinition& TableNamed(const char* name) {
    for (const auto& t : schema::kTables)
        if (Same(t.name, name))
            return t;
    throw std::logic_error(std::string("no table ") + name);
}

// Days since 1970-01-01 of a date, for the date fields.
int Day(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return static_cast<int>(sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count());
}

// An amount in ten-thousandths from its text-like parts: Units(12, 3450) is 12.3450.
constexpr std::int64_t Units(std::int64_t whole, std::int64_t tenThousandths = 0) {
    return whole < 0 ? whole * 10000 - tenThousandths : whole * 10000 + tenThousandths;
}

// ---- A deterministic generator (the same seed gives the same rows on every machine) ------------------

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {  // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::int64_t Below(std::int64_t n) {
        return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(n));
    }
    bool OneIn(int n) { return Below(n) == 0; }
    std::int64_t Between(std::int64_t lo, std::int64_t hi) { return lo + Below(hi - lo + 1); }

  private:
    std::uint64_t state_;
};

// A well-formed amount: whole cents, mostly positive.
std::int64_t GoodAmount(Rng& rng) {
    std::int64_t cents = rng.Between(0, 2'500'000);
    if (rng.OneIn(8))
        cents = -cents;
    return cents * 100;
}

// An amount off whole cents, of either sign; one in five is an exact half cent.
std::int64_t BadAmount(Rng& rng) {
    std::int64_t off = rng.OneIn(5) ? 50 : rng.Between(1, 99);
    std::int64_t t = rng.Between(0, 2'500'000) * 100 + off;
    return rng.OneIn(2) ? -t : t;
}

constexpr const char* kTaxCodes[] = {"D", "S", "E", "N"};

// The faults of a generated row, each in about one row in ten and independently of the others: a Null
// in one of the fields the commands test, an amount off whole cents in one of the amounts, and a Null
// client number. A list left empty (or a clientId of -1) is a fault the table does not get.
struct FaultPlan {
    std::vector<int> nullable, amounts;
    int clientId = -1;
};

int Pick(Rng& rng, const std::vector<int>& columns) {
    return columns[static_cast<std::size_t>(rng.Below(static_cast<std::int64_t>(columns.size())))];
}

void AddFaults(TableWriter& w, Rng& rng, const FaultPlan& plan) {
    if (!plan.nullable.empty() && rng.OneIn(10))
        w.Null(Pick(rng, plan.nullable));
    if (!plan.amounts.empty() && rng.OneIn(10))
        w.Amount(Pick(rng, plan.amounts), BadAmount(rng));
    if (plan.clientId >= 0 && rng.OneIn(10))
        w.Null(plan.clientId);
}

// ---- Matters ----------------------------------------------------------------------------------------

// Columns of Matters, found once.
struct MattersCols {
    explicit MattersCols(const TableWriter& w)
        : clientId(w.Col(M::ClientID)),
          caseId(w.Col(M::CaseID)),
          matterName(w.Col(M::MatterName)),
          minRet(w.Col(M::MinRet)),
          lastBillDate(w.Col(M::LastBillDate)),
          intType(w.Col(M::IntType)),
          intPct(w.Col(M::IntPct)),
          lastIntType(w.Col(M::LastIntType)),
          lastIntPct(w.Col(M::LastIntPct)),
          nextInt(w.Col(M::NextInt)),
          discPct(w.Col(M::DiscPct)),
          taxCode(w.Col(M::TaxCode)),
          taxDue(w.Col(M::TaxDue)),
          fullRet(w.Col(M::FullRet)),
          minFee(w.Col(M::MinFee)),
          minExp(w.Col(M::MinExp)),
          minTot(w.Col(M::MinTot)),
          stdMin(w.Col(M::StdMin)),
          notes(w.Col(M::Notes)),
          feeDue(w.Col(M::FeeDue)),
          expDue(w.Col(M::ExpDue)),
          intDue(w.Col(M::IntDue)),
          retBal(w.Col(M::RetBal)) {}
    int clientId, caseId, matterName, minRet, lastBillDate, intType, intPct, lastIntType, lastIntPct, nextInt,
        discPct, taxCode, taxDue, fullRet, minFee, minExp, minTot, stdMin, notes, feeDue, expDue, intDue,
        retBal;

    // The fields the commands test for Null (all but the keys) and the amounts.
    std::vector<int> Tested() const {
        return {minRet,  lastBillDate, intType,    intPct,  lastIntType, lastIntPct, nextInt,
                discPct, taxCode,      taxDue,     fullRet, minFee,      minExp,     minTot,
                stdMin,  notes,        matterName, feeDue,  expDue,      intDue,     retBal};
    }
    std::vector<int> Amounts() const { return {feeDue, expDue, intDue, retBal, taxDue}; }
};

// Sets every field of a well-formed matter.
void GoodMatter(TableWriter& w, const MattersCols& c, std::int64_t clientId, std::int64_t caseId, Rng& rng) {
    w.Int(c.clientId, clientId);
    w.Int(c.caseId, caseId);
    char name[64];
    std::snprintf(name, sizeof name, "Matter %lld-%lld", static_cast<long long>(clientId),
                  static_cast<long long>(caseId));
    w.Text(c.matterName, name);
    w.Int(c.minRet, rng.Below(5) * 250);
    int billed = Day(2015, 1, 1) + static_cast<int>(rng.Below(3650));
    w.Date(c.lastBillDate, billed);
    w.Int(c.intType, rng.Below(5));
    w.Real(c.intPct, static_cast<double>(rng.Below(25)) / 2.0);
    w.Int(c.lastIntType, rng.Below(5));
    w.Real(c.lastIntPct, static_cast<double>(rng.Below(25)) / 2.0);
    w.Date(c.nextInt, billed + 30);
    w.Real(c.discPct, static_cast<double>(rng.Below(3) * 5));
    w.Text(c.taxCode, kTaxCodes[rng.Below(4)]);
    w.Amount(c.taxDue, GoodAmount(rng));
    w.Int(c.fullRet, rng.Below(5) * 1000);
    w.Int(c.minFee, rng.Below(4) * 50);
    w.Int(c.minExp, rng.Below(4) * 25);
    w.Int(c.minTot, rng.Below(4) * 100);
    w.YesNo(c.stdMin, rng.OneIn(2));
    w.Text(c.notes, rng.OneIn(3) ? "" : "Billed monthly");
    w.Amount(c.feeDue, GoodAmount(rng));
    w.Amount(c.expDue, GoodAmount(rng));
    w.Amount(c.intDue, GoodAmount(rng));
    w.Amount(c.retBal, GoodAmount(rng));
}

void DefaultMatters(TableWriter& w, Rng& rng) {
    MattersCols c(w);
    std::int64_t client = 1, caseId = 0;
    auto next = [&](auto&& fault) {
        if (++caseId > 6) {
            caseId = 1;
            ++client;
        }
        GoodMatter(w, c, client, caseId, rng);
        fault();
        w.Insert();
    };
    // Well-formed matters: one with every amount 0 or negative, one whose texts are all empty (a value).
    next([] {});
    next([&] {
        for (int a : c.Amounts())
            w.Amount(a, 0);
        w.Amount(c.retBal, -Units(7, 5000));
    });
    next([&] {
        w.Text(c.matterName, "");
        w.Text(c.taxCode, "");
        w.Text(c.notes, "");
    });
    next([&] { w.Amount(c.feeDue, Units(12, 3400)); });
    // A Null in each field of the null pass, one matter each.
    for (int field :
         {c.minRet, c.lastBillDate, c.intType, c.intPct, c.lastIntType, c.lastIntPct, c.nextInt, c.discPct,
          c.taxCode, c.taxDue, c.fullRet, c.minFee, c.minExp, c.minTot, c.stdMin, c.notes, c.matterName})
        next([&] { w.Null(field); });
    // Nulls in the amounts that only the amount pass tests.
    for (int field : {c.feeDue, c.expDue, c.intDue, c.retBal})
        next([&] { w.Null(field); });
    // Amounts off whole cents, in each of the five.
    next([&] { w.Amount(c.feeDue, Units(1, 50)); });      // 1.0050
    next([&] { w.Amount(c.expDue, -Units(0, 50)); });     // -0.0050
    next([&] { w.Amount(c.intDue, Units(12, 3449)); });   // 12.3449
    next([&] { w.Amount(c.retBal, -Units(12, 3450)); });  // -12.3450
    next([&] { w.Amount(c.taxDue, Units(12, 3401)); });   // 12.3401
    // Mixed faults.
    next([&] {
        w.Null(c.discPct);
        w.Amount(c.taxDue, Units(12, 3456));
    });
    next([&] {
        w.Null(c.matterName);
        w.Null(c.retBal);
    });
    // Matters without a client number.
    for (int i = 0; i < 2; ++i)
        next([&] { w.Null(c.clientId); });
}

void GeneratedMatters(TableWriter& w, Rng& rng, std::int64_t rows) {
    MattersCols c(w);
    const FaultPlan plan{c.Tested(), c.Amounts(), c.clientId};
    for (std::int64_t i = 0; i < rows; ++i) {
        GoodMatter(w, c, i / 4 + 1, i % 4 + 1, rng);  // (ClientID, CaseID) pairs are distinct
        AddFaults(w, rng, plan);
        w.Insert();
    }
}

// ---- PmtTrx -----------------------------------------------------------------------------------------

struct PmtCols {
    explicit PmtCols(const TableWriter& w)
        : trxNum(w.Col(P::TrxNum)),
          clientId(w.Col(P::ClientID)),
          feeAmt(w.Col(P::FeeAmt)),
          expAmt(w.Col(P::ExpAmt)),
          intAmt(w.Col(P::IntAmt)),
          taxAmt(w.Col(P::TaxAmt)),
          inUse(w.Col(P::InUse)),
          retAcct(w.Col(P::RetAcct)) {}
    int trxNum, clientId, feeAmt, expAmt, intAmt, taxAmt, inUse, retAcct;
};

void GoodPayment(TableWriter& w, const PmtCols& c, std::int64_t trxNum, std::int64_t clientId, Rng& rng) {
    w.Int(c.trxNum, trxNum);
    w.Int(c.clientId, clientId);
    w.Amount(c.feeAmt, GoodAmount(rng));
    w.Amount(c.expAmt, GoodAmount(rng));
    w.Amount(c.intAmt, rng.OneIn(2) ? 0 : GoodAmount(rng));
    w.Amount(c.taxAmt, rng.OneIn(2) ? 0 : GoodAmount(rng));
    w.Int(c.inUse, rng.Below(2));
    w.Int(c.retAcct, rng.Below(3));
}

void DefaultPayments(TableWriter& w, Rng& rng) {
    PmtCols c(w);
    std::int64_t client = 0;
    auto add = [&](std::int64_t trxNum, auto&& fault) {
        GoodPayment(w, c, trxNum, client++ % 6 + 1, rng);
        fault();
        w.Insert();
    };
    auto none = [] {};
    // Repeated transaction numbers 7, 7, 7 and 5, 5, 6, 6, 6, 9, stored out of order among good ones.
    for (std::int64_t n : {1, 7, 5, 2, 6, 7, 9, 3, 5, 6, 4, 7, 6})
        add(n, none);
    std::int64_t n = 10;
    // A Null in each field of the null pass, and in the two amounts only the amount pass tests.
    for (int field : {c.intAmt, c.taxAmt, c.inUse, c.retAcct, c.feeAmt, c.expAmt})
        add(n++, [&] { w.Null(field); });
    // Amounts off whole cents, in each of the four.
    add(n++, [&] { w.Amount(c.feeAmt, Units(12, 3450)); });  // 12.3450
    add(n++, [&] { w.Amount(c.expAmt, -Units(0, 50)); });    // -0.0050
    add(n++, [&] { w.Amount(c.intAmt, Units(0, 49)); });     // 0.0049
    add(n++, [&] { w.Amount(c.taxAmt, -Units(7, 5050)); });  // -7.5050
    add(n++, [&] {
        w.Null(c.retAcct);
        w.Amount(c.taxAmt, Units(0, 50));  // 0.0050
    });
    // Payments without a client number.
    for (int i = 0; i < 2; ++i)
        add(n++, [&] { w.Null(c.clientId); });
}

void GeneratedPayments(TableWriter& w, Rng& rng, std::int64_t rows) {
    PmtCols c(w);
    const FaultPlan plan{{c.intAmt, c.taxAmt, c.inUse, c.retAcct, c.feeAmt, c.expAmt},
                         {c.feeAmt, c.expAmt, c.intAmt, c.taxAmt},
                         c.clientId};
    const std::int64_t clients = rows / 4 + 1;
    std::int64_t nextNum = 1;
    for (std::int64_t i = 0; i < rows; ++i) {
        // A repeat takes the number of one of the last thousand transactions.
        std::int64_t trxNum = nextNum > 1 && rng.OneIn(10)
                                  ? nextNum - 1 - rng.Below(std::min<std::int64_t>(nextNum - 1, 1000))
                                  : nextNum++;
        GoodPayment(w, c, trxNum, rng.Between(1, clients), rng);
        AddFaults(w, rng, plan);
        w.Insert();
    }
}

// ---- TimeTrx ----------------------------------------------------------------------------------------

struct TimeCols {
    explicit TimeCols(const TableWriter& w)
        : trxNum(w.Col(T::TrxNum)),
          clientId(w.Col(T::ClientID)),
          taxCode(w.Col(T::TaxCode)),
          repeat(w.Col(T::Repeat)),
          inUse(w.Col(T::InUse)),
          taskCode(w.Col(T::TaskCode)),
          activityCode(w.Col(T::ActivityCode)) {}
    int trxNum, clientId, taxCode, repeat, inUse, taskCode, activityCode;
};

void GoodFee(TableWriter& w, const TimeCols& c, std::int64_t trxNum, std::int64_t clientId, Rng& rng) {
    char code[8];
    w.Int(c.trxNum, trxNum);
    w.Int(c.clientId, clientId);
    w.Text(c.taxCode, kTaxCodes[rng.Below(4)]);
    w.Int(c.repeat, rng.Below(2));
    w.Int(c.inUse, rng.Below(2));
    std::snprintf(code, sizeof code, "T%02d", static_cast<int>(rng.Below(40)));
    w.Text(c.taskCode, code);
    std::snprintf(code, sizeof code, "A%02d", static_cast<int>(rng.Below(40)));
    w.Text(c.activityCode, code);
}

void DefaultFees(TableWriter& w, Rng& rng) {
    TimeCols c(w);
    std::int64_t n = 1;
    auto add = [&](auto&& fault) {
        GoodFee(w, c, n, (n - 1) % 6 + 1, rng);
        ++n;
        fault();
        w.Insert();
    };
    add([] {});
    add([] {});
    add([&] {
        w.Text(c.taskCode, "");  // empty codes are values, not Nulls
        w.Text(c.activityCode, "");
    });
    for (int field : {c.taxCode, c.repeat, c.inUse, c.taskCode, c.activityCode})
        add([&] { w.Null(field); });
    add([&] {
        w.Null(c.repeat);  // the group sets both Repeat and InUse, replacing this 1
        w.Int(c.inUse, 1);
    });
    for (int i = 0; i < 2; ++i)
        add([&] { w.Null(c.clientId); });
}

void GeneratedFees(TableWriter& w, Rng& rng, std::int64_t rows) {
    TimeCols c(w);
    const FaultPlan plan{{c.taxCode, c.repeat, c.inUse, c.taskCode, c.activityCode}, {}, c.clientId};
    const std::int64_t clients = rows / 4 + 1;
    for (std::int64_t i = 0; i < rows; ++i) {
        GoodFee(w, c, i + 1, rng.Between(1, clients), rng);  // TrxNum values are distinct
        AddFaults(w, rng, plan);
        w.Insert();
    }
}

// ---- Trust ------------------------------------------------------------------------------------------

struct TrustCols {
    explicit TrustCols(const TableWriter& w)
        : retBal(w.Col(R::RetBal)), minRet(w.Col(R::MinRet)), fullRet(w.Col(R::FullRet)) {}
    int retBal, minRet, fullRet;
};

void GoodRetainer(TableWriter& w, const TrustCols& c, Rng& rng) {
    w.Amount(c.retBal, GoodAmount(rng));
    w.Amount(c.minRet, rng.Below(5) * Units(250));
    w.Amount(c.fullRet, rng.Below(5) * Units(1000));
}

void DefaultRetainers(TableWriter& w, Rng& rng) {
    TrustCols c(w);
    auto add = [&](auto&& fault) {
        GoodRetainer(w, c, rng);
        fault();
        w.Insert();
    };
    add([] {});
    add([&] {
        w.Amount(c.retBal, 0);
        w.Amount(c.minRet, -Units(7, 5000));  // -7.50 is well formed
    });
    for (int field : {c.retBal, c.minRet, c.fullRet})
        add([&] { w.Null(field); });
    add([&] { w.Amount(c.retBal, Units(100, 49)); });    // 100.0049
    add([&] { w.Amount(c.minRet, -Units(0, 50)); });     // -0.0050
    add([&] { w.Amount(c.fullRet, Units(12, 3450)); });  // 12.3450
    add([&] {
        w.Amount(c.retBal, -Units(7, 5050));
        w.Null(c.minRet);
        w.Amount(c.fullRet, Units(0, 1));
    });
}

void GeneratedRetainers(TableWriter& w, Rng& rng, std::int64_t rows) {
    TrustCols c(w);
    const std::vector<int> amounts = {c.retBal, c.minRet, c.fullRet};
    const FaultPlan plan{amounts, amounts};
    for (std::int64_t i = 0; i < rows; ++i) {
        GoodRetainer(w, c, rng);
        AddFaults(w, rng, plan);
        w.Insert();
    }
}

// ---- Clients ----------------------------------------------------------------------------------------

void DefaultClients(TableWriter& w) {
    const int id = w.Col(C::ClientID);
    for (std::int64_t client = 1; client <= 6; ++client) {
        w.Int(id, client);
        w.Insert();
    }
    for (int i = 0; i < 2; ++i) {
        w.Null(id);
        w.Insert();
    }
}

void GeneratedClients(TableWriter& w, Rng& rng, std::int64_t rows) {
    const int id = w.Col(C::ClientID);
    const FaultPlan plan{{}, {}, id};
    for (std::int64_t i = 0; i < rows; ++i) {
        w.Int(id, i + 1);
        AddFaults(w, rng, plan);
        w.Insert();
    }
}

// ---- The whole file ---------------------------------------------------------------------------------

// Inserts the Settings row and the rows of the billing tables. Returns a line that counts them.
std::string WriteRows(sqlite3* db, const Options& options) {
    TableWriter settings(db, TableNamed(schema::Settings::Table));
    settings.Int(settings.Col(schema::Settings::ID), schema::Settings::SettingsKey);
    settings.Int(settings.Col(schema::Settings::Version), options.version);
    settings.Insert();

    TableWriter matters(db, TableNamed(M::Table)), payments(db, TableNamed(P::Table)),
        fees(db, TableNamed(T::Table)), retainers(db, TableNamed(R::Table)),
        clients(db, TableNamed(C::Table));
    Rng rng(options.seed);
    if (options.rows) {
        const std::int64_t rows = *options.rows;
        GeneratedClients(clients, rng, rows);
        GeneratedMatters(matters, rng, rows);
        GeneratedFees(fees, rng, rows);
        GeneratedPayments(payments, rng, rows);
        GeneratedRetainers(retainers, rng, rows);
    } else {
        DefaultClients(clients);
        DefaultMatters(matters, rng);
        DefaultFees(fees, rng);
        DefaultPayments(payments, rng);
        DefaultRetainers(retainers, rng);
    }
    return std::to_string(matters.Count()) + " matters, " + std::to_string(payments.Count()) + " payments, " +
           std::to_string(fees.Count()) + " fees, " + std::to_string(retainers.Count()) + " retainers, " +
           std::to_string(clients.Count()) + " clients, version " + std::to_string(options.version);
}

// Writes the database into the (empty) file at path and closes it. Returns WriteRows' line. Throws
// std::runtime_error.
std::string WriteDatabase(const std::string& path, const Options& options) {
    plainsql::Connection db = plainsql::Open(path);
    // The file is private until it is renamed, and removed if anything fails, so it needs no journal
    // and no syncs while it is written; TempFile::Commit syncs it once, complete. Neither setting is
    // stored in the file.
    Exec(db.get(), "PRAGMA journal_mode = OFF");
    Exec(db.get(), "PRAGMA synchronous = OFF");
    Exec(db.get(), "PRAGMA locking_mode = EXCLUSIVE");
    Exec(db.get(), "PRAGMA cache_size = -65536");
    Exec(db.get(), "BEGIN");
    for (const auto& table : schema::kTables)
        Exec(db.get(), testsupport::CreateTableSql(table));
    std::string summary = WriteRows(db.get(), options);
    Exec(db.get(), "COMMIT");
    if (sqlite3_close(db.get()) != SQLITE_OK)
        Throw(db.get(), "cannot close " + path);
    (void)db.release();
    return summary;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "corvane-sample: %s\n%s", e.what(), kUsage);
        return 2;
    }
    if (!options) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct stat st;
    if (lstat(options->path.c_str(), &st) == 0) {
        std::fprintf(stderr, "corvane-sample: %s already exists; it was left as it is. Choose a new path.\n",
                     options->path.c_str());
        return 1;
    }
    // One thread: SQLite needs no mutexes and no memory statistics (both cost time on every row).
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    std::string summary;
    try {
        TempFile file(options->path);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, RemoveTempAndExit);
        try {
            summary = WriteDatabase(file.Path(), *options);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("cannot write " + options->path + " (" + e.what() + ")");
        }
        file.Commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-sample: %s; no file was written.\n", e.what());
        return 1;
    }
    std::printf("Wrote %s: %s\n", options->path.c_str(), summary.c_str());
    return 0;
}
