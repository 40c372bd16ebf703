// Plain SQLite for the test programs, the benchmark and corvane-sample (see PlainSql.h).
#include "tests/support/PlainSql.h"

#include <stdexcept>

namespace plainsql {

// Wraps the SQLite C calls so that handles close themselves and failures become exceptions. Open,
// Prepare and Exec check the result code at once and hand the connection to Throw while its last
// error is still theirs.
void Throw(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Connection Open(const std::string& path, int flags, int busyMs, const char* vfs) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs);
    Connection db(raw);  // a failed open still gives a handle (for its message) that must be closed
    // The message is read while db still owns the handle; unwinding closes it afterwards.
    if (rc != SQLITE_OK)
        Throw(raw, "cannot open " + path);
    if (busyMs > 0)
        sqlite3_busy_timeout(raw, busyMs);
    return db;
}

Statement Prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length goes along because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        Throw(db, std::string(sql));
    return Statement(raw);
}

void Exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        Throw(db, sql);
}

std::string ColumnText(sqlite3_stmt* st, int column) {
    // Text first, then the byte count: fetching the text may convert the value, and the count must
    // be that of the converted form.
    const unsigned char* text = sqlite3_column_text(st, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(st, column)))
                : std::string();
}

std::string Quote(std::string_view identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace plainsql
