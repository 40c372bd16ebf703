// Another program that writes to the file while a command runs, as a firm's billing application does
// while support staff repair its data: each time it gets the write lock it changes a few rows just
// ahead of, at and behind the command's walk, and records every row as it left it in a log database, in
// the same transaction, so that a test can tell afterwards whether each of its changes survived.
#include "tests/faults/OtherProgram.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/ColumnKind.h"
#include "db/Schema.h"
#include "db/Sqlite.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/PlainSql.h"

namespace faults {
namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class Plain {
  public:
    explicit Plain(const std::string& path)
        : conn_(plainsql::Open(path, SQLITE_OPEN_READWRITE, 20000, "unix")) {}

    void Exec(const std::string& sql) { plainsql::Exec(conn_.get(), sql); }
    // The first column of every row, as 64-bit integers (Null rows left out).
    std::vector<std::int64_t> Ints(const std::string& sql) {
        plainsql::Statement st = plainsql::Prepare(conn_.get(), sql);
        std::vector<std::int64_t> out;
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
            if (sqlite3_column_type(st.get(), 0) != SQLITE_NULL)
                out.push_back(sqlite3_column_int64(st.get(), 0));
        if (rc != SQLITE_DONE)
            plainsql::Throw(conn_.get(), sql);
        return out;
    }
    std::optional<std::int64_t> Int(const std::string& sql) {
        std::vector<std::int64_t> v = Ints(sql);
        return v.empty() ? std::nullopt : std::optional<std::int64_t>(v.front());
    }
    // Columns of the table: name and declared type.
    std::vector<std::pair<std::string, std::string>> Columns(const std::string& table) {
        plainsql::Statement st = plainsql::Prepare(
            conn_.get(), "SELECT name, type FROM pragma_table_info(" + Literal(table) + ") ORDER BY cid");
        std::vector<std::pair<std::string, std::string>> out;
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            out.emplace_back(plainsql::ColumnText(st.get(), 0), plainsql::ColumnText(st.get(), 1));
        return out;
    }

  private:
    plainsql::Connection conn_;
};

std::string NotTouched() {
    return " rowid NOT IN (SELECT rid FROM temp.touched) ";
}

class OtherProgram {
  public:
    OtherProgram(const Command& command, const std::string& path, const std::string& logPath)
        : command_(command), db_(path) {
        table_ = command.table;
        for (const auto& [name, declared] : db_.Columns(table_))
            columns_.push_back({name, dbsql::KindOfDeclaredType(declared), declared});
        // The connection to the billing file creates no files: the log is made first.
        plainsql::Exec(plainsql::Open(logPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0, "unix").get(),
                       "PRAGMA user_version = 1");
        db_.Exec("ATTACH DATABASE " + Literal(logPath) + " AS log");
        std::string create = "CREATE TABLE log.V(_round INTEGER, _rid INTEGER, _kind TEXT";
        for (const Col& c : columns_)
            create += ", " + plainsql::Quote(c.name) + " " + c.declared;
        db_.Exec(create + ")");
        db_.Exec("CREATE TEMP TABLE touched(rid INTEGER PRIMARY KEY)");
    }

    // One turn: waits for the lock, changes the rows, logs them and commits. False when there was
    // nothing left to change near the walk (the command has passed its last faulty row).
    bool Turn(int round) {
        round_ = round;
        db_.Exec("BEGIN IMMEDIATE");
        const bool changed =
            command_.kind == CommandKind::Fix ? ChangeNearTheFixWalk() : ChangeNearTheDedupWalk();
        db_.Exec(changed ? "COMMIT" : "ROLLBACK");
        return changed;
    }

  private:
    struct Col {
        std::string name;
        dbsql::ColumnKind kind;
        std::string declared;
    };

    const Col& Column(const char* name) const {
        for (const Col& c : columns_)
            if (dbsql::SameName(c.name, name))
                return c;
        throw std::runtime_error(std::string("no column ") + name);
    }

    // A value of the column's kind that no pass would change and that the table does not hold yet.
    std::string GoodValue(const Col& c) const {
        switch (c.kind) {
            case dbsql::ColumnKind::Text:
                return Literal("O" + std::to_string(round_));
            case dbsql::ColumnKind::Date:
                return Literal("2003-03-" + std::string(round_ % 28 < 9 ? "0" : "") +
                               std::to_string(round_ % 28 + 1) + " 00:00:00");
            case dbsql::ColumnKind::YesNo:
                return "1";
            default:
                return std::to_string(20 + round_);
        }
    }
    // A value that the pass repairs: Null, or an amount off whole cents in an amount pass.
    std::string BadValue(bool amountPass) const {
        if (amountPass)
            return std::to_string(30 + round_) + ".005";
        return "NULL";
    }

    void Log(std::int64_t rowid, const std::string& kind) {
        db_.Exec("INSERT OR IGNORE INTO temp.touched VALUES (" + std::to_string(rowid) + ")");
        std::string cols;
        for (const Col& c : columns_)
            cols += ", " + plainsql::Quote(c.name);
        const std::string where =
            " FROM main." + plainsql::Quote(table_) + " WHERE rowid = " + std::to_string(rowid);
        if (kind == "deleted") {
            db_.Exec("INSERT INTO log.V(_round, _rid, _kind) VALUES (" + std::to_string(round_) + ", " +
                     std::to_string(rowid) + ", 'deleted')");
        } else {
            db_.Exec("INSERT INTO log.V(_round, _rid, _kind" + cols + ") SELECT " + std::to_string(round_) +
                     ", rowid, " + Literal(kind) + cols + where);
        }
    }
    void Set(std::int64_t rowid, const std::string& assignments, const std::string& kind) {
        db_.Exec("UPDATE main." + plainsql::Quote(table_) + " SET " + assignments +
                 " WHERE rowid = " + std::to_string(rowid));
        Log(rowid, kind);
    }
    void Delete(std::int64_t rowid) {
        db_.Exec("DELETE FROM main." + plainsql::Quote(table_) + " WHERE rowid = " + std::to_string(rowid));
        Log(rowid, "deleted");
    }

    // The condition that a row still needs pass k.
    static std::string Faulty(const PassModel& pass) {
        std::string out;
        auto add = [&](const std::string& term) { out += (out.empty() ? "(" : " OR ") + term; };
        if (pass.amounts.empty()) {
            for (const GroupModel& g : pass.groups)
                for (const char* f : g.tests)
                    add(plainsql::Quote(f) + " IS NULL");
        } else {
            for (const char* f : pass.amounts) {
                const std::string q = plainsql::Quote(f);
                add(q + " IS NULL OR CAST(round(" + q + " * 10000) AS INTEGER) % 100 != 0");
            }
        }
        return out + ")";
    }
    static std::vector<const char*> Tested(const PassModel& pass) {
        std::vector<const char*> out;
        if (!pass.amounts.empty())
            return pass.amounts;
        for (const GroupModel& g : pass.groups)
            for (const char* f : g.tests)
                out.push_back(f);
        return out;
    }

    bool ChangeNearTheFixWalk() {
        const FixModel& model = ModelOf(command_);
        const std::string from = " FROM main." + plainsql::Quote(table_) + " WHERE ";
        // The walk is at the lowest row that its current pass has still to repair (rows the other program
        // changed left out, since it may have broken them behind the walk).
        for (const PassModel& pass : model.passes) {
            const std::optional<std::int64_t> at =
                db_.Int("SELECT min(rowid)" + from + Faulty(pass) + " AND" + NotTouched());
            if (!at)
                continue;
            const bool amountPass = !pass.amounts.empty();
            const Col& first = Column(Tested(pass).front());
            const std::vector<std::int64_t> ahead =
                db_.Ints("SELECT rowid" + from + "rowid >= " + std::to_string(*at) + " AND" + NotTouched() +
                         "ORDER BY rowid LIMIT 6");
            const std::optional<std::int64_t> behind =
                db_.Int("SELECT rowid" + from + "rowid < " + std::to_string(*at) + " AND" + NotTouched() +
                        "ORDER BY rowid DESC LIMIT 1 OFFSET 2");
            std::string allGood;
            for (const PassModel& p : model.passes)
                for (const char* f : Tested(p))
                    allGood += std::string(allGood.empty() ? "" : ", ") + plainsql::Quote(f) + " = " +
                               GoodValue(Column(f));
            const std::string changeOne = plainsql::Quote(first.name) + " = " + GoodValue(first);
            const char* kinds[] = {"changed", "fixed", "changed", "broken", "deleted", "fixed"};
            for (size_t i = 0; i < ahead.size(); ++i) {
                const std::string kind = kinds[i];
                if (kind == "deleted")
                    Delete(ahead[i]);
                else if (kind == "fixed")
                    Set(ahead[i], allGood, kind);
                else if (kind == "broken")
                    Set(ahead[i], plainsql::Quote(first.name) + " = " + BadValue(amountPass), kind);
                else
                    Set(ahead[i], changeOne, kind);
            }
            if (behind)
                Set(*behind, changeOne, "changed");
            Say("round " + std::to_string(round_) + " at " + std::to_string(*at));
            return true;
        }
        return false;
    }

    bool ChangeNearTheDedupWalk() {
        const std::string trx = plainsql::Quote(schema::PmtTrx::TrxNum);
        const std::string from = " FROM main." + plainsql::Quote(table_) + " WHERE ";
        // The walk is at the lowest number that still repeats (among rows this program left alone).
        const std::vector<std::int64_t> groups =
            db_.Ints("SELECT " + trx + from + NotTouched() + "AND " + trx + " IS NOT NULL GROUP BY " + trx +
                     " HAVING count(*) > 1 ORDER BY " + trx + " LIMIT 3");
        if (groups.size() < 3)
            return false;
        auto members = [&](std::int64_t n) {
            return db_.Ints("SELECT rowid" + from + trx + " = " + std::to_string(n) + " AND" + NotTouched() +
                            "ORDER BY rowid");
        };
        // Numbers far above the table's own, each given once: the row is no longer anybody's repeat.
        auto unique = [&] { return std::to_string(1500000000 + ++renumbered_); };
        const std::vector<std::int64_t> first = members(groups[0]);
        const std::vector<std::int64_t> second = members(groups[1]);
        const std::vector<std::int64_t> third = members(groups[2]);
        Set(first[1], trx + " = " + unique(), "renumbered");
        Set(second[0], trx + " = " + unique(), "renumbered-kept " + std::to_string(groups[1]));
        Delete(third.back());
        Say("round " + std::to_string(round_) + " at " + std::to_string(groups[0]));
        return true;
    }

    const Command& command_;
    Plain db_;
    std::string table_;
    std::vector<Col> columns_;
    int round_ = 0;
    int renumbered_ = 0;
};

}  // namespace

int RunOtherProgram(const std::string& commandName, const std::string& path, const std::string& logPath) {
    try {
        OtherProgram other(FindCommand(commandName), path, logPath);
        Say("ready");
        int active = 0;
        for (int round = 1; !std::filesystem::exists(path + ".stop"); ++round) {
            if (other.Turn(round))
                ++active;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        Say("rounds " + std::to_string(active));
        return 0;
    } catch (const std::exception& e) {
        Say(std::string("failed: ") + e.what());
        return 2;
    }
}

}  // namespace faults
