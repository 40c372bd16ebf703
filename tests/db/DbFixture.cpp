// The engine-layer test fixture (see DbFixture.h).
#include "tests/db/DbFixture.h"

#include <string_view>

// Fills the file at path through plain SQLite before db opens it, and gives the tests a walk that
// deletes repeated numbers and a trace callback that counts rows.
void DbFixture::Make(const std::string& sql) {
    testsupport::ExecSql(path, sql);
    Open();
}

void DbFixture::Open() {
    db = DBEngine::OpenDatabase(path);
}

int DeleteRepeats(Recordset& rs, const std::function<void(std::int32_t)>& afterDelete) {
    std::int32_t previous = 0;
    bool first = true;
    int visited = 0;
    for (; !rs.Eof(); rs.MoveNext()) {
        const std::int32_t number = rs.Fields(0).AsInt32();
        ++visited;
        if (!first && number == previous) {
            rs.Delete();
            if (afterDelete)
                afterDelete(number);
        }
        // This is set after a deletion too, so of 5, 5, 5 the first row stays and the other two
        // go; first keeps a leading 0 from matching the initial previous.
        previous = number;
        first = false;
    }
    return visited;
}

// Counts the rows that statements reading the table T give, through SQLite's trace hook.
int CountReadsOfT(unsigned, void* counter, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with("SELECT") &&
        std::string_view(sql).find("\"T\"") != std::string_view::npos)
        ++*static_cast<int*>(counter);
    return 0;
}
