// The file format's type mapping, both ways: what each declared column type gives when read, and what
// each value is stored as when written, with the amount bounds.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/db/DbFixture.h"

namespace {

// Runs two lists of cases against a table T with one column and one row. A read case stores an SQL
// literal through plain SQLite and checks what Fields gives or throws. A write case starts from
// Null, passes a value through Edit, Collect and Update, and after CommitPending looks at the
// stored type and text through a separate connection. The last test sends amounts through the
// layer in both directions. Amounts are counted in ten-thousandths, so kBound stands for
// 225179981368.5248.
constexpr std::int64_t kBound = 2251799813685248LL;  // 2^51 ten-thousandths

struct ReadCase {
    const char* tag;
    const char* declared;  // the column's declared type
    const char* stored;    // an SQL literal put in the column
    Value expected;        // what Fields gives (when error == 0)
    // 0 when the read must succeed, otherwise the number of the DbError that Fields must throw;
    // expected is then an empty Value that is not compared.
    int error;
};

// Failure output names the case by its tag.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.tag;
}

// Reading an integer amount multiplies it by 10000, which sets the top end: 922337203685477 gives
// 9223372036854770000 and still fits in 64 bits, while 922337203685478 would give
// 9223372036854780000, above 9223372036854775807, and must be an Overflow.
const ReadCase kReads[] = {
    {"AmountInteger", "CURRENCY", "12", Value::FromAmount({120000}), 0},
    {"AmountReal", "CURRENCY", "12.3456", Value::FromAmount({123456}), 0},
    {"AmountRealNegative", "MONEY", "-0.0149", Value::FromAmount({-149}), 0},
    {"AmountLowerCaseType", "currency", "1.5", Value::FromAmount({15000}), 0},
    {"AmountTypeWithSize", "CURRENCY(19,4)", "2", Value::FromAmount({20000}), 0},
    {"AmountJustBelowBound", "CURRENCY", "225179981368.5247", Value::FromAmount({kBound - 1}), 0},
    {"AmountNegativeJustBelowBound", "CURRENCY", "-225179981368.5247", Value::FromAmount({-(kBound - 1)}), 0},
    {"AmountIntegerTopEnd", "CURRENCY", "922337203685477", Value::FromAmount({922337203685477LL * 10000}), 0},
    {"AmountIntegerOverflow", "CURRENCY", "922337203685478", Value(), dbErr::Overflow},
    {"AmountInt64End", "CURRENCY", "-9223372036854775808", Value(), dbErr::Overflow},
    {"AmountRealOverflow", "CURRENCY", "1e300", Value(), dbErr::Overflow},
    {"AmountText", "CURRENCY", "'twelve'", Value(), dbErr::TypeMismatch},
    {"AmountBlob", "CURRENCY", "x'0102'", Value(), dbErr::TypeMismatch},
    {"AmountNull", "CURRENCY", "NULL", Value::Null(), 0},
    {"Date", "DATETIME", "'1990-01-01 00:00:00'", Value::FromDate({1990, 1, 1, 0, 0, 0}), 0},
    {"DateOnly", "DATE", "'2001-02-03'", Value::FromDate({2001, 2, 3, 0, 0, 0}), 0},
    {"DateNotIsoPassedOn", "TIMESTAMP", "'soon'", Value::Text("soon"), 0},
    {"YesNoTrue", "YESNO", "1", Value::YesNo(true), 0},
    {"YesNoMinusOne", "BOOLEAN", "-1", Value::YesNo(true), 0},
    {"YesNoFalse", "BIT", "0", Value::YesNo(false), 0},
    {"NumberInteger", "INTEGER", "7", Value::Integer(7), 0},
    {"NumberReal", "DOUBLE", "7.25", Value::Double(7.25), 0},
    {"NumberInt64End", "INTEGER", "9223372036854775807", Value::Integer(9223372036854775807LL), 0},
    {"Text", "TEXT", "'abc'", Value::Text("abc"), 0},
    {"TextEmptyIsNotNull", "VARCHAR(10)", "''", Value::Text(""), 0},
    {"Memo", "MEMO", "'long notes'", Value::Text("long notes"), 0},
    {"UntypedPassesOn", "", "x'41'", Value::Blob("A"), 0},
};

// GoogleTest builds a new fixture for each case, so each has its own folder and file and sees no
// rows of another case.
class Read : public DbFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Read, GivesTheValueOfTheColumnsKind) {
    const ReadCase& c = GetParam();
    // Both strings go into the SQL as they are, so text in stored needs its own quotes, and an
    // empty declared makes a column without a type. The single row gets rowid 1, which the error
    // text below relies on.
    Make(std::string("CREATE TABLE T(v ") + c.declared + "); INSERT INTO T VALUES (" + c.stored + ");");
    auto rs = db->OpenRecordset("T");
    if (c.error == 0) {
        EXPECT_EQ(rs->Fields("v").Describe(), c.expected.Describe());
        EXPECT_EQ(rs->Fields("v"), c.expected);
    } else {
        // OpenRecordset above stays outside ErrorOf: a value that cannot be converted must not
        // stop the table from opening, and is reported when its field is read.
        DbError e = ErrorOf([&] { rs->Fields("v"); });
        EXPECT_EQ(e.Number(), c.error) << e.Description();
        // The description names the table, the field and the row.
        EXPECT_NE(e.Description().find("\"v\" of the table \"T\" (row 1)"), std::string::npos)
            << e.Description();
    }
}

// The tag becomes part of the test's name, so it must be unique in its list and hold letters,
// digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Kinds, Read, ::testing::ValuesIn(kReads),
                         [](const auto& p) { return std::string(p.param.tag); });

struct WriteCase {
    const char* tag;
    const char* declared;
    Value value;             // given to Collect
    const char* storedType;  // typeof() afterwards (when error == 0)
    const char* storedText;  // the stored value as the test support prints it
    // When this is not 0, Collect must throw this number, and the two stored fields above are left
    // empty and unused.
    int error;
};

// Failure output names the case by its tag.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.tag;
}

// Whole amounts are stored as integers and the others as reals, and the bound applies to the
// reals: kBound + 1 leaves 5249 when divided by 10000 and is refused, while (225179981368 + 1) *
// 10000 is larger but whole, and is stored as 225179981369.
const WriteCase kWrites[] = {
    {"WholeAmountAsIntegerUnits", "CURRENCY", Value::FromAmount({120000}), "integer", "12", 0},
    {"FractionAmountAsReal", "CURRENCY", Value::FromAmount({123400}), "real", "12.34", 0},
    {"NegativeFractionAmount", "CURRENCY", Value::FromAmount({-1}), "real", "-0.0001", 0},
    {"AmountJustBelowBound", "CURRENCY", Value::FromAmount({kBound - 1}), "real", "225179981368.5247", 0},
    {"NegativeAmountJustBelowBound", "CURRENCY", Value::FromAmount({-(kBound - 1)}), "real",
     "-225179981368.5247", 0},
    {"FractionAmountAtBoundRefused", "CURRENCY", Value::FromAmount({kBound + 1}), "", "", dbErr::Overflow},
    {"NegativeFractionAmountAtBoundRefused", "CURRENCY", Value::FromAmount({-(kBound + 1)}), "", "",
     dbErr::Overflow},
    {"WholeAmountAboveBound", "CURRENCY", Value::FromAmount({(kBound / 10000 + 1) * 10000}), "integer",
     "225179981369", 0},
    {"AmountInt64TopEnd", "CURRENCY", Value::FromAmount({9223372036854770000LL}), "integer",
     "922337203685477", 0},
    {"AmountInt64EndNotWhole", "CURRENCY", Value::FromAmount({std::numeric_limits<std::int64_t>::max()}), "",
     "", dbErr::Overflow},
    {"IntegerZeroIntoAmount", "CURRENCY", Value::Integer(0), "integer", "0", 0},
    {"DoubleIntoAmount", "CURRENCY", Value::Double(0.125), "real", "0.125", 0},
    {"TextIntoAmountRefused", "CURRENCY", Value::Text("12"), "", "", dbErr::TypeMismatch},
    {"NullIntoAmount", "CURRENCY", Value::Null(), "null", "NULL", 0},
    {"BaseDate", "DATETIME", Value::FromDate({1990, 1, 1, 0, 0, 0}), "text", "1990-01-01 00:00:00", 0},
    {"DateTextIntoDate", "DATE", Value::Text("2001-02-03"), "text", "2001-02-03 00:00:00", 0},
    {"IntegerIntoDateRefused", "DATETIME", Value::Integer(5), "", "", dbErr::TypeMismatch},
    {"TrueIntoYesNo", "YESNO", Value::YesNo(true), "integer", "1", 0},
    {"FalseIntoYesNo", "BOOLEAN", Value::YesNo(false), "integer", "0", 0},
    {"MinusOneIntoYesNo", "BIT", Value::Integer(-1), "integer", "1", 0},
    {"SmallIntegerIntoNumber", "INTEGER", Value::Integer(2), "integer", "2", 0},
    {"TrueIntoNumber", "INTEGER", Value::YesNo(true), "integer", "1", 0},
    {"AmountIntoNumber", "DOUBLE", Value::FromAmount({15000}), "real", "1.5", 0},
    {"Int64EndIntoNumber", "INTEGER", Value::Integer(std::numeric_limits<std::int64_t>::min()), "integer",
     "-9223372036854775808", 0},
    {"LetterIntoText", "TEXT", Value::Text("N"), "text", "N", 0},
    {"EmptyTextIntoText", "TEXT", Value::Text(""), "text", "", 0},
    {"IntegerIntoText", "VARCHAR(5)", Value::Integer(5), "text", "5", 0},
};

class Write : public DbFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Write, StoresTheValueAsTheColumnsKindRequires) {
    const WriteCase& c = GetParam();
    // The row starts as Null, so Edit has a record to work on and a refused value can be told from
    // a stored one.
    Make(std::string("CREATE TABLE T(v ") + c.declared + "); INSERT INTO T VALUES (NULL);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    if (c.error == 0) {
        rs->Collect("v", c.value);
        rs->Update();
        // One reads through a connection of its own, which sees committed data only, so the update
        // has to be committed first.
        db->CommitPending();
        // The type is checked apart from the text because the text alone cannot tell the integer 5
        // from the text '5'.
        EXPECT_EQ(One("SELECT typeof(v) FROM T"), c.storedType);
        EXPECT_EQ(One("SELECT v FROM T"), c.storedText);
    } else {
        // The refusal must come from Collect itself, before Update has anything to store.
        DbError e = ErrorOf([&] { rs->Collect("v", c.value); });
        EXPECT_EQ(e.Number(), c.error) << e.Description();
        EXPECT_NE(e.Description().find("\"v\" of the table \"T\""), std::string::npos) << e.Description();
        // The edit is discarded: nothing to update.
        EXPECT_EQ(ErrorOf([&] { rs->Update(); }).Number(), dbErr::NotEditing);
        db->CommitPending();
        // After the commit the Null from the start must still be there, so no part of the refused
        // value reached the file.
        EXPECT_EQ(One("SELECT typeof(v) FROM T"), "null");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Write, ::testing::ValuesIn(kWrites),
                         [](const auto& p) { return std::string(p.param.tag); });

// Every amount below the bound written and read back through the layer is the same amount.
TEST_F(DbFixture, AmountsRoundTripExactlyBelowTheBound) {
    Make("CREATE TABLE T(v CURRENCY); INSERT INTO T VALUES (NULL);");
    // None of these is a multiple of 10000, so each is stored as a real, where rounding could
    // creep in. Just below the bound neighbouring doubles lie 2^-15 apart, about 0.00003, which is
    // finer than the 0.0001 between two amounts.
    const std::int64_t samples[] = {1,
                                    -1,
                                    5,
                                    9999,
                                    -9999,
                                    123456789,
                                    -987654321,
                                    kBound - 1,
                                    -(kBound - 1),
                                    kBound / 3,
                                    kBound - 7,
                                    40000000001,
                                    22517998136,
                                    1125899906842623};
    auto rs = db->OpenRecordset("T");
    for (std::int64_t tt : samples) {
        rs->Edit();
        rs->Collect("v", Value::FromAmount({tt}));
        rs->Update();
        db->CommitPending();
        // A second recordset is opened for each sample, so the amount is read anew and not taken
        // from the one that wrote it.
        auto check = db->OpenRecordset("T");
        // The comparison is between whole counts of ten-thousandths, so an error of a single
        // 0.0001 fails the test.
        EXPECT_EQ(check->Fields("v").AsAmount().tenThousandths, tt);
    }
}

}  // namespace
