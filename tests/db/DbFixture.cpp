// The engine-layer test fixture (see DbFixture.h).
#include "tests/db/DbFixture.h"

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
        previous = number;
        first = false;
    }
    return visited;
}
