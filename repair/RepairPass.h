// The repair passes: a pass described as data (its fix groups, or its amount fields, and its flags),
// the one procedure that runs any such description over a recordset, and the six passes of the four
// Fix commands, each on its command's recordset global.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "common/WindowServices.h"
#include "db/Database.h"

// A default that a null pass writes. The values are made when a pass starts: gBaseDate is set at
// start-up.
enum class Fill {
    Int0,       // the 16-bit integer 0
    Int4,       // the 16-bit integer 4
    TextD,      // the text "D"
    TextEmpty,  // the empty text "" (not Null)
    BoolTrue,   // the Boolean True (not named True, which X11 headers define as a macro)
    BaseDate,   // the date gBaseDate
};

struct FixWrite {
    const char* field;
    Fill value;
};

// Applies to a record when at least one of its fields is Null; then all of its writes are made, in order.
struct FixGroup {
    std::span<const char* const> nullTests;
    std::span<const FixWrite> writes;
};

enum class PassKind { Null, Amount };

struct PassDef {
    PassKind kind;
    std::span<const FixGroup> groups;           // Null pass: its fix groups, in order
    std::span<const char* const> amountFields;  // Amount pass: tested with BadCurr, written with FixCurr2
    bool clearsLabel;                           // clears lblStatus and takes the repaint point first
    bool movesFirst;                            // moves to the first record when readCount > 0
};

// Runs one pass over rs from its current record to its end, in this order: the window busy pointer; if
// pass.clearsLabel, the status label cleared and the repaint point; if pass.movesFirst and readCount > 0,
// MoveFirst; then for every record: every test evaluated (no early stop), and where a group applies one
// Edit, 1 added to badCount, the writes of the groups that apply in their order, one Update; 1 added to
// readCount; MoveNext. The default pointer at the end, also when an error leaves the pass.
// Each field name is resolved once, each tested field read once per record; nothing else is read or
// written. Throws whatever the engine throws (the record being edited is then not stored), and DbError
// Overflow before visiting a record when a counter is at its largest value and would pass it.
void RunPass(const PassDef& pass, Recordset& rs, WindowServices& window, std::int32_t& readCount,
             std::int32_t& badCount);

// Whether RunPass lets SQLite repair a table a batch of records at a time where the table allows it
// (the default), or goes record by record. Both leave every record, count and error alike; the record
// path is the reference, and the tests that compare the two switch between them here.
void SetBatchRepairs(bool on);

// A pass of a Fix command, on its command's recordset.
using PassFn = void (*)(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);

// Runs a command's passes in their order with the two counters, as each PassFn would. On the batch
// path, the two passes of Fix Matters and of Fix Payments and Adjustments are made together range by
// range where the table allows it (one step of progress, "Fixing matters: ..."): every row and both
// counts end as the passes one after the other leave them, and an error is the one, at the record,
// that they would meet. Where a range must go record by record, the rest goes in the passes' order
// (the steps "(1 of 2)", "(2 of 2)"); the second pass's repairs of the ranges before it are stored too.
void RunCommandPasses(std::initializer_list<PassFn> passes, WindowServices& window, std::int32_t& readCount,
                      std::int32_t& badCount);

// Before a command's first pass: refuses (DbError FieldRefused), having written nothing, when a field
// that one of its passes may write would not keep the value as the field is meant (see
// Recordset::RequireStorable); ItemNotFound when such a field is missing. rs is the command's recordset.
void RequireStorableWrites(Recordset& rs, std::initializer_list<PassFn> passes);

// The six passes, as RunPass on their command's recordset (NotOpen when it is not open).
void FixMatterNulls(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);  // rsMatters
void FixMatterCurr(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);   // rsMatters
void FixPmtNulls(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);     // rsPmt
void FixPmtCurr(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);      // rsPmt
void FixTimeNulls(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);    // rsTime
void FixTrustCurr(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount);    // rsTrust
