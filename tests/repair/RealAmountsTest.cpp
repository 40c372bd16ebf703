// Amounts that SQLite keeps as REAL (a field declared CURRENCY DOUBLE has REAL affinity, so even a
// whole amount is stored as a double): Fix Retainers reads each as the decimal it was written as, on the
// path by record and on the batch path alike. A whole amount stays whole at any size an amount holds;
// one with more than four decimals is taken to ten-thousandths, then to whole cents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/FixCommands.h"
#include "tests/repair/CommandRun.h"

namespace {

struct RealCase {
    const char* stored;    // the SQL literal stored in RetBal
    const char* repaired;  // RetBal afterwards, as a REAL printed with 17 significant digits
};

const RealCase kCases[] = {
    {"123456789012345", "123456789012345.0"},    // whole, beyond 2^51 ten-thousandths: left alone
    {"922337203685477", "922337203685477.0"},    // the largest whole amount
    {"-922337203685477", "-922337203685477.0"},  // and the most negative
    {"12.34", "12.34"},
    {"2.675", "2.6800000000000002"},  // the double lies below 2.675; the decimal is a half cent
    {"1.005", "1.01"},
    {"0.01495", "0.02"},                   // 0.0150 at four decimals, then a half cent up
    {"-0.28495", "-0.28999999999999998"},  // -0.2850, then away from zero
};

class RealAmounts : public ::testing::TestWithParam<bool> {};

TEST_P(RealAmounts, AreReadAsTheDecimalTheyWereWrittenAs) {
    const bool inBatches = GetParam();
    testsupport::TempDir dir;
    const std::string path = testsupport::MakeBillingDb(dir.File("Corvane.mdb"));
    std::string sql =
        "DROP TABLE Trust; CREATE TABLE Trust (RetBal CURRENCY DOUBLE, MinRet CURRENCY DOUBLE, FullRet "
        "CURRENCY "
        "DOUBLE);";
    for (const RealCase& c : kCases)
        sql += std::string("INSERT INTO Trust VALUES (") + c.stored + ", 1, 2);";
    testsupport::ExecSql(path, sql);

    const repairtest::CommandRun run = repairtest::RunFixCommand(FixRetainers, path, inBatches);
    const std::vector<ShownBox>& boxes = run.boxes;
    const QString& status = run.status;

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Done");
    EXPECT_EQ(status.toStdString(), "8 retainers read\r\n4 bad retainers");
    const testsupport::Rows rows =
        testsupport::Query(path, "SELECT typeof(RetBal), printf('%!.17g', RetBal) FROM Trust ORDER BY rowid");
    ASSERT_EQ(rows.size(), std::size(kCases));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kCases[i].stored);
        EXPECT_EQ(rows[i], (std::vector<std::string>{"real", kCases[i].repaired}));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RealAmounts, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "InBatches" : "ByRecord"); });

}  // namespace
