// The walk of a read-only dynaset through its own query (see QueryWalk.h).
#include "db/QueryWalk.h"

#include <utility>

std::unique_ptr<QueryWalk> QueryWalk::Open(std::shared_ptr<DatabaseState> db, const std::string& sql,
                                           dbsql::Statement query, std::vector<Column> fields) {
    std::unique_ptr<QueryWalk> walk(new QueryWalk(std::move(db)));
    walk->readOnlyWhy_ =
        "only the rows of a query of one table (SELECT fields FROM table WHERE ... ORDER BY "
        "...) can be deleted";
    walk->SetColumns(std::move(fields));
    walk->table_ = sql;
    walk->query_ = std::move(query);
    walk->eof_ = false;
    walk->Step();
    return walk;
}

QueryWalk::~QueryWalk() {
    CloseQuietly();
}

void QueryWalk::Step() {
    eof_ = true;  // at the end, and when the step fails
    row_.clear();
    const WaitEnd ended(*db_);
    if (!query_.Step([&] { return "The rows of \"" + table_ + "\" could not be read."; })) {
        query_.Reset();
        return;
    }
    const int fields = query_.Columns();
    for (int i = 0; i < fields; ++i)
        row_.push_back(query_.Raw(i));
    eof_ = false;
    curValid_ = true;
}

void QueryWalk::First() {
    query_.Reset();
    eof_ = false;
    Step();
}

void QueryWalk::Next() {
    Step();
}

Value QueryWalk::Fields(int ordinal) {
    Db();
    const Column& col = ColumnAt(ordinal);
    CheckCurrent();
    return dbsql::ReadAs(col.kind, row_[static_cast<size_t>(ordinal)], {table_, col.name, cur_, false});
}

void QueryWalk::ReleaseStatements() noexcept {
    query_.Finalize();
}
