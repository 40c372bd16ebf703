// Start-up on a program folder of the test's own: each outcome of the open and of the version gate,
// with the box the user sees, the exit status, and the state the program is left in.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtTest>

#include "AppTestSupport.h"
#include "common/ProgramEnd.h"
#include "db/DbError.h"

using apptest::Program;
using testsupport::ExecSql;
using testsupport::MakeBillingDb;

// Writes a database file into a Program object's folder, runs Start() on it, and compares the
// result with the boxes and exit statuses that object recorded and with the globals start-up sets,
// such as gDb and rsSettings. The file, and whatever ExecSql changes in it, has to be in place
// before Start(), which takes what it finds there. Functions ending in _data supply rows, and Qt
// Test runs the function of the same name once per row.
class tst_Startup : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this after each row, even one that failed halfway. The globals outlive the
    // local Program, so without the reset a row could pass or fail on what the previous one left
    // in gDb or rsSettings.
    void cleanup() { apptest::ResetGlobals(); }

    void appPath_data();
    void appPath();
    void startsOnASoundDatabase();
    void openFailure_data();
    void openFailure();
    void versionGate_data();
    void versionGate();
    void settingsWithoutKey1();
    void errorsAfterTheOpen_data();
    void errorsAfterTheOpen();
    void localeSeparator();
};

void tst_Startup::appPath_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder gets a separator") << "/opt/billing"
                                             << "/opt/billing/";
    QTest::newRow("trailing separator kept") << "/opt/billing/"
                                             << "/opt/billing/";
    // The root already ends in its separator, so appending one blindly would give "//".
    QTest::newRow("root stays as it is") << "/"
                                         << "/";
}

void tst_Startup::appPath() {
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QCOMPARE(AppPathOf(folder), expected);
}

void tst_Startup::startsOnASoundDatabase() {
    Program p;
    MakeBillingDb(p.DbFile(), 216);
    QVERIFY(p.Start());
    QVERIFY(p.boxes.shown.empty());
    // An empty list means that no end of the program was requested; a successful start must leave
    // it so.
    QVERIFY(p.ending.statuses.empty());
    QCOMPARE(gTitle, QStringLiteral("Fix Corvane Database"));
    QCOMPARE(p.form.windowTitle(), gTitle);
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    QVERIFY(gBaseDate == (Date{1990, 1, 1, 0, 0, 0}));
    QCOMPARE(gAppPath, p.Folder() + QDir::separator());
    QCOMPARE(p.form.DbPath, p.Folder() + QStringLiteral("/Corvane.mdb"));
    QVERIFY(gDb != nullptr);
    QVERIFY(rsSettings == nullptr);  // the gate closed its recordset
    // Line2 lies 10 twips below Line1 at both ends; the X coordinates stay.
    QCOMPARE(p.form.Line2.Y1, p.form.Line1.Y1 + 10);
    QCOMPARE(p.form.Line2.Y2, p.form.Line1.Y2 + 10);
    QCOMPARE(p.form.Line2.X1, 0);
    QCOMPARE(p.form.Line2.X2, 6240);
    QVERIFY(!p.form.isVisible());  // showing it is the caller's step
}

// What lies at the database's path before Start() runs.
enum class Folder { Nothing, SubFolder, TextFile, ZeroBytes };
// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH carry row
// values.
Q_DECLARE_METATYPE(Folder)

void tst_Startup::openFailure_data() {
    QTest::addColumn<Folder>("content");
    QTest::newRow("no file") << Folder::Nothing;
    QTest::newRow("a folder in its place") << Folder::SubFolder;
    QTest::newRow("not a database") << Folder::TextFile;
    QTest::newRow("zero bytes") << Folder::ZeroBytes;
}

// The three-line box, the refused status, nothing left open and nothing created or changed.
void tst_Startup::openFailure() {
    QFETCH(Folder, content);
    Program p;
    const QString path = QString::fromStdString(p.DbFile());
    // The line ends are spelled out and the file is opened without QIODevice::Text, so these bytes
    // reach the disk unchanged and can be compared exactly afterwards.
    const QByteArray text = "Corvane billing export\r\nnot a database\r\n";
    if (content == Folder::SubFolder)
        QVERIFY(QDir().mkdir(path));
    // For ZeroBytes, opening for writing already creates the empty file. The inner scope closes
    // the file, which flushes the text before Start() reads it.
    if (content == Folder::TextFile || content == Folder::ZeroBytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (content == Folder::TextFile)
            f.write(text);
    }
    QVERIFY(!p.Start());
    // Comparing the whole list checks the status and also that the end was requested exactly once.
    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::Refused});
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    const ShownBox& box = p.boxes.shown[0];
    QCOMPARE(box.kind, BoxKind::Error);
    QCOMPARE(box.caption, QStringLiteral("Fix Corvane Database"));
    const QStringList lines = box.text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("Error opening database:"));
    QCOMPARE(lines[1], path);
    // The wording of the third line belongs to the database engine, so the test requires text
    // there without fixing what it says.
    QVERIFY2(!lines[2].trimmed().isEmpty(), "the engine's description is missing");
    QVERIFY(gDb == nullptr);

    // The folder holds what it held before, byte for byte.
    const QStringList entries =
        QDir(p.Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // With no file beforehand the list must stay empty, which catches an open that creates the
    // missing database. Hidden entries are listed too, so a leftover of that kind also fails the
    // test.
    QCOMPARE(entries,
             content == Folder::Nothing ? QStringList{} : QStringList{QStringLiteral("Corvane.mdb")});
    // The name alone would not reveal a file that was overwritten in place, so the contents are
    // compared as well.
    if (content == Folder::TextFile || content == Folder::ZeroBytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content == Folder::TextFile ? text : QByteArray());
    }
}

void tst_Startup::versionGate_data() {
    QTest::addColumn<int>("version");
    // The text is the number divided by 100 with two decimals: 217 gives 2.17.
    QTest::addColumn<QString>("shown");  // between the parentheses of the warning; empty: accepted
    QTest::newRow("204 refused") << 204 << "2.04";
    QTest::newRow("205 lowest accepted") << 205 << "";
    QTest::newRow("216 highest accepted") << 216 << "";
    QTest::newRow("217 refused") << 217 << "2.17";
    QTest::newRow("1000 refused") << 1000 << "10.00";
    QTest::newRow("0 refused") << 0 << "0.00";
    // The whole part of -0.05 is zero, so formatting from the integer quotient -5 / 100 would lose
    // the minus sign.
    QTest::newRow("-5 refused") << -5 << "-0.05";
}

void tst_Startup::versionGate() {
    QFETCH(int, version);
    QFETCH(QString, shown);
    Program p;
    MakeBillingDb(p.DbFile(), version);
    const bool accepted = shown.isEmpty();
    QCOMPARE(p.Start(), accepted);
    if (accepted) {
        QVERIFY(p.boxes.shown.empty());
        QVERIFY(p.ending.statuses.empty());
        QVERIFY(gDb != nullptr);
        return;
    }
    // The rows are written with a point, while the box uses the system locale's separator: under a
    // German locale 2.17 is expected as 2,17. QFETCH made a local copy, so the row itself is
    // untouched.
    shown.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::Refused});
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    QCOMPARE(p.boxes.shown[0].kind, BoxKind::Warning);
    QCOMPARE(p.boxes.shown[0].caption, QStringLiteral("Fix Corvane Database"));
    QCOMPARE(p.boxes.shown[0].text, QStringLiteral("Wrong database version (") + shown +
                                        QStringLiteral(") for this program version."));
    QVERIFY(gDb == nullptr);  // closed before the end
    QVERIFY(rsSettings == nullptr);
}

void tst_Startup::settingsWithoutKey1() {
    Program p;
    MakeBillingDb(p.DbFile(), 216);
    // Without a WHERE clause no row keeps ID 1. Version 216 would pass the gate, so the refusal
    // must come from the missing key.
    ExecSql(p.DbFile(), "UPDATE Settings SET ID = 2;");
    QVERIFY(!p.Start());
    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::Refused});
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    QCOMPARE(p.boxes.shown[0].kind, BoxKind::Warning);
    QCOMPARE(p.boxes.shown[0].text, QStringLiteral("Could not read Settings"));
    QVERIFY(gDb == nullptr);
}

void tst_Startup::errorsAfterTheOpen_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("number");
    QTest::newRow("Null Version") << "UPDATE Settings SET Version = NULL;" << dbErr::InvalidUseOfNull;
    // 40000 exceeds 32767, the largest signed 16-bit value.
    QTest::newRow("Version beyond 16 bits") << "UPDATE Settings SET Version = 40000;" << dbErr::Overflow;
    QTest::newRow("no Settings table") << "DROP TABLE Settings;" << dbErr::ItemNotFound;
}

// Errors that start-up does not trap reach the default error report and end the program there.
void tst_Startup::errorsAfterTheOpen() {
    QFETCH(QString, sql);
    QFETCH(int, number);
    Program p;
    MakeBillingDb(p.DbFile(), 216);
    ExecSql(p.DbFile(), sql.toStdString());
    QVERIFY(!p.Start());
    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::ErrorReported});
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    const ShownBox& box = p.boxes.shown[0];
    QCOMPARE(box.kind, BoxKind::DefaultError);
    QCOMPARE(box.caption, QStringLiteral("Fix Corvane Database"));
    // The line end after the number matters: without it, an expected 94 would also match a
    // reported 940.
    QVERIFY2(box.text.contains(QStringLiteral("Error number: ") + QString::number(number) +
                               QStringLiteral("\r\n")),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Description: ")), qPrintable(box.text));
}

// When the run sets FIXCORVANE_TEST_DECIMAL (the suite runs once more under a German locale), the
// separator of the user's locale is that one, so the gate's text above was checked with it.
void tst_Startup::localeSeparator() {
    const QByteArray expected = qgetenv("FIXCORVANE_TEST_DECIMAL");
    // An unset variable and an empty one both read as empty here, and both skip the test.
    if (expected.isEmpty())
        QSKIP("this run uses the locale it was given");
    // Confirms first that the requested locale really took effect; otherwise versionGate would
    // have run with another separator.
    QCOMPARE(QLocale::system().decimalPoint(), QString::fromUtf8(expected));
    Program p;
    MakeBillingDb(p.DbFile(), 217);
    QVERIFY(!p.Start());
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    // The separator comes from the environment, not from QLocale as in versionGate, so the two
    // checks are independent. With a comma the box must say (2,17).
    QCOMPARE(p.boxes.shown[0].text, QStringLiteral("Wrong database version (2") +
                                        QString::fromUtf8(expected) +
                                        QStringLiteral("17) for this program version."));
}

// Supplies main(). The moc include after it is needed because a class with Q_OBJECT is declared in
// a .cpp file.
QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
