// The engine-layer test fixture (see DbFixture.h).
#include "tests/db/DbFixture.h"

void DbFixture::Make(const std::string& sql) {
    testsupport::ExecSql(path, sql);
    Open();
}

void DbFixture::Open() {
    db = DBEngine::OpenDatabase(path);
}
