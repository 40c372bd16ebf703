// The buffer of rows that a table-type recordset and a dynaset walked by its keyset read a batch at a
// time. Each row has a key, by which the walk moves (the rowid for the table-type walk, the position in
// the keyset for a dynaset), its rowid, and its cells: the fields the walk reads, `width` of them. The
// buffer also keeps the place of the current row in it, and whether it still holds the rows as they are
// in the file (it is fresh while the connection's generation is the one it was filled at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/Sqlite.h"
#include "db/Value.h"

struct DatabaseState;

class RowBuffer {
  public:
    // Rows read at a time (the LIMIT of the statements that fill the buffer), and the most bytes of text
    // and blobs a batch holds before it stops early (so a table of long notes does not fill memory).
    static constexpr int kBatchRows = 1000;
    static constexpr size_t kBatchBytes = 8u << 20;

    // Reads the rows of st, whose parameters are bound, from the start: column 0 is each row's key,
    // columns 1 to width its cells, column rowidColumn its rowid (0 when the key is the rowid). Stops
    // at the end of st or once the texts and blobs read reach kBatchBytes, and resets st either way: no
    // read stays pending between batches, so another program can commit and a batch can begin. On
    // failure throws db.Failure (built before the reset) with the context `<what> "<table>" could not
    // be read.`, the buffer left empty of good rows. The current row is then the first one.
    void Fill(DatabaseState& db, dbsql::Statement& st, size_t width, int rowidColumn, const char* what,
              const std::string& table);
    // Drops the rows (keeping the room for the next batch).
    void Clear() noexcept;
    // The rows may no longer be the file's: they are read again before they are used.
    void Invalidate() noexcept { fresh_ = false; }

    // Whether the buffer holds the file's rows from the current one on: it was filled, and nothing was
    // changed through the connection since (generation: DatabaseState::Generation()).
    bool Fresh(std::uint64_t generation) const noexcept { return fresh_ && generation_ == generation; }
    // Whether the one change since the fill is a write of this recordset's own, just made.
    bool FreshButOne(std::uint64_t generation) const noexcept {
        return fresh_ && generation_ + 1 == generation;
    }
    // After a write of this recordset's own that changed the current row only, the buffer holding that
    // row as stored (or not at all): the rows of the buffer are good at the new generation too.
    void CatchUp(std::uint64_t generation) noexcept {
        if (generation_ + 1 == generation)
            generation_ = generation;
    }

    bool Empty() const noexcept { return keys_.empty(); }
    // Whether the current row is the one of that key.
    bool At(std::int64_t key) const noexcept { return pos_ < keys_.size() && keys_[pos_] == key; }
    // Moves on to the first row whose key is above key; false when the buffer holds none.
    bool MovePast(std::int64_t key) noexcept {
        while (pos_ < keys_.size() && keys_[pos_] <= key)
            ++pos_;
        return pos_ < keys_.size();
    }
    // The current row's key, rowid and cells (the buffer must hold it).
    std::int64_t Key() const noexcept { return keys_[pos_]; }
    std::int64_t Rowid() const noexcept { return rowids_[pos_]; }
    Value* Cells() noexcept { return cells_.data() + pos_ * width_; }
    // The cells of the row of that rowid, looked for from the current row back to the first; null when
    // the buffer does not hold it there.
    const Value* CellsOfRowid(std::int64_t rowid) const noexcept;

  private:
    std::vector<std::int64_t> keys_;
    std::vector<std::int64_t> rowids_;
    std::vector<Value> cells_;  // width_ a row
    size_t width_ = 0;
    size_t pos_ = 0;                // the current row
    bool fresh_ = false;            // filled, and not invalidated since
    std::uint64_t generation_ = 0;  // the connection's generation at the fill
};
