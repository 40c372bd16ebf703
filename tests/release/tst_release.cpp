// The release as a customer gets it: the archive that cpack made from the build, unpacked into a fresh
// folder. Its layout, licences, icons, desktop entry and metainfo; and the program started from it
// under Xvfb beside a demo database, through a link in another folder that holds a database of its
// own, with an environment that names no library or plugin folder: every Qt library and plugin it
// maps comes from the release, Fix Matters runs to "Done", and only the database beside the program
// is repaired.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>
#include <string>

#include "common/ProgramEnd.h"
#include "db/Schema.h"
#include "tests/app/ProcessDriver.h"
#include "tests/support/TestSupport.h"

#ifndef FIXCORVANE_RELEASE_ARCHIVE
#error "FIXCORVANE_RELEASE_ARCHIVE names the release archive, FIXCORVANE_RELEASE_FOLDER its folder"
#endif

namespace {
using processtest::kWaitMs;

const QString kFiles = QStringLiteral("fixcorvane-files");

// The archive unpacked into a fresh folder; the release's own folder, its canonical path.
QString Unpack(const testsupport::TempDir& into) {
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), QStringLiteral(FIXCORVANE_RELEASE_ARCHIVE),
                                      QStringLiteral("-C"), QString::fromStdString(into.Path())});
    if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        qWarning() << "tar failed:" << tar.readAllStandardError();
        return QString();
    }
    return QFileInfo(QString::fromStdString(into.File(FIXCORVANE_RELEASE_FOLDER))).canonicalFilePath();
}

// Runs a program to its end; its exit status and its output, both channels merged.
int Run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = p.readAll();
    return p.exitCode();
}

QByteArray Digest(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}

// The files that a process maps, by their paths.
QSet<QString> MappedFiles(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QSet<QString> files;
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    // address perms offset dev inode path
    const QRegularExpression line(QStringLiteral("^\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s+(/.*)$"));
    for (const QByteArray& l : maps.readAll().split('\n')) {
        const auto m = line.match(QString::fromLocal8Bit(l));
        if (m.hasMatch())
            files.insert(m.captured(1));
    }
    return files;
}

// Counts of the faults that Fix Matters repairs in the matters table: Nulls in the fields it fills,
// and amounts off whole cents.
struct MatterFaults {
    long long nulls = 0;
    long long offCents = 0;
};
MatterFaults FaultsOf(const std::string& db) {
    MatterFaults faults;
    for (const auto& f : schema::kMattersFields) {
        if (f.kind == schema::FieldKind::Key)
            continue;
        const std::string from =
            std::string(" FROM \"") + schema::Matters::Table + "\" WHERE \"" + f.name + "\"";
        faults.nulls += std::stoll(testsupport::QueryOne(db, "SELECT count(*)" + from + " IS NULL"));
        if (f.kind == schema::FieldKind::Amount)
            faults.offCents += std::stoll(testsupport::QueryOne(
                db, "SELECT count(*) FROM \"" + std::string(schema::Matters::Table) +
                        "\" WHERE CAST(round(\"" + f.name + "\" * 10000) AS INTEGER) % 100 != 0"));
    }
    return faults;
}
}  // namespace

class tst_Release : public QObject {
    Q_OBJECT

  private slots:
    void layoutAndLicences();
    void iconsAtTheirSizes();
    void desktopEntryAndMetainfoValidate();
    void startsFromTheReleaseAndFixesMatters();

  private:
    testsupport::TempDir unpacked_;
};

// One folder with the program and its three companions at the top, everything else in
// fixcorvane-files; plain files only (a copy through a file system without links stays whole); every
// library and plugin named in the list of packages, with the package's copyright file beside it.
void tst_Release::layoutAndLicences() {
    const QString release = Unpack(unpacked_);
    QVERIFY(!release.isEmpty());
    QCOMPARE(
        QDir(QString::fromStdString(unpacked_.Path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral(FIXCORVANE_RELEASE_FOLDER)});
    const QDir dir(release);
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("README-fixcorvane.txt"), QStringLiteral("fixcorvane"), kFiles,
                          QStringLiteral("qt.conf")}));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("fixcorvane"))).isExecutable());
    QVERIFY(QFileInfo::exists(dir.filePath(kFiles + QStringLiteral("/plugins/platforms/libqxcb.so"))));

    QDirIterator all(release, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QFileInfo file(all.next());
        QVERIFY2(!file.isSymLink(), qPrintable(file.filePath()));
    }

    QFile list(dir.filePath(kFiles + QStringLiteral("/licenses/PACKAGES.txt")));
    QVERIFY(list.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> packageOf;  // shipped file name -> Debian package
    for (const QString& line : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 3)
            packageOf.insert(fields[0], fields[1]);
    }
    QStringList shipped;
    for (const QString& folder : {QStringLiteral("/lib"), QStringLiteral("/plugins/platforms")})
        for (const QString& name : QDir(dir.filePath(kFiles + folder)).entryList(QDir::Files))
            shipped << name;
    QVERIFY(shipped.contains(QStringLiteral("libQt6Core.so.6")));
    for (const QString& name : shipped) {
        QVERIFY2(packageOf.contains(name), qPrintable(name + QStringLiteral(" is not in PACKAGES.txt")));
        QVERIFY2(QFileInfo(dir.filePath(kFiles + QStringLiteral("/licenses/") + packageOf[name] +
                                        QStringLiteral("/copyright")))
                         .size() > 0,
                 qPrintable(QStringLiteral("no copyright file for ") + name));
    }
    // Qt is shipped under the LGPL, whose text and that of the GPL it builds on go with it.
    for (const QString& text : {QStringLiteral("LGPL-3"), QStringLiteral("GPL-3")})
        QVERIFY2(
            QFileInfo(dir.filePath(kFiles + QStringLiteral("/licenses/common-licenses/") + text)).size() > 0,
            qPrintable(text));
}

// The icon at every size of the hicolor theme that the desktop entry's Icon names, and scalable.
void tst_Release::iconsAtTheirSizes() {
    const QString release = Unpack(unpacked_);
    QVERIFY(!release.isEmpty());
    const QString icons = release + QLatin1Char('/') + kFiles + QStringLiteral("/share/icons/hicolor/");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = icons + QStringLiteral("%1x%1/apps/fixcorvane.png").arg(size);
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(size, size));
    }
    QVERIFY(QFileInfo(icons + QStringLiteral("scalable/apps/fixcorvane.svg")).size() > 0);
}

// desktop-file-validate and appstreamcli (without the network) find nothing to report; the metainfo
// carries the version of the release and names the desktop entry that is shipped.
void tst_Release::desktopEntryAndMetainfoValidate() {
    const QString release = Unpack(unpacked_);
    QVERIFY(!release.isEmpty());
    const QString share = release + QLatin1Char('/') + kFiles + QStringLiteral("/share/");
    const QString desktop = share + QStringLiteral("applications/" FIXCORVANE_APP_ID ".desktop");
    const QString metainfo = share + QStringLiteral("metainfo/" FIXCORVANE_APP_ID ".metainfo.xml");
    for (const char* tool : {"desktop-file-validate", "appstreamcli"})
        QVERIFY2(
            !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
            qPrintable(QStringLiteral("%1 is not installed (tools/install-deps.sh installs it)").arg(tool)));

    QByteArray out;
    QCOMPARE(Run(QStringLiteral("desktop-file-validate"), {desktop}, &out), 0);
    QVERIFY2(out.trimmed().isEmpty(), out.constData());  // no warning, no hint
    QCOMPARE(Run(QStringLiteral("appstreamcli"),
                 {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, &out),
             0);
    QVERIFY2(!out.contains("\nW:") && !out.contains("\nE:") && !out.startsWith("W:") && !out.startsWith("E:"),
             out.constData());

    QFile xml(metainfo);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray text = xml.readAll();
    QVERIFY2(text.contains("<release version=\"" FIXCORVANE_VERSION "\""), text.constData());
    QVERIFY(text.contains("<launchable type=\"desktop-id\">" FIXCORVANE_APP_ID ".desktop</launchable>"));
}

void tst_Release::startsFromTheReleaseAndFixesMatters() {
    processtest::VirtualDisplay display;
    if (!display.Available())
        QSKIP("Xvfb is not installed (Debian package xvfb): the release is not started");
    QString why = display.Start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    processtest::AccessibilityBus bus;
    why = bus.Start(display.Name());
    QVERIFY2(why.isEmpty(), qPrintable(why));

    testsupport::TempDir into;
    const QString release = Unpack(into);
    QVERIFY(!release.isEmpty());
    const std::string db = (release + QStringLiteral("/Corvane.mdb")).toStdString();
    QCOMPARE(Run(QStringLiteral(FIXCORVANE_SAMPLE), {QString::fromStdString(db)}), 0);
    // The folder the program is started from: a link to it, and a database that is not its own.
    testsupport::TempDir elsewhere;
    const QString link = QString::fromStdString(elsewhere.File("fixcorvane"));
    QVERIFY(QFile::link(release + QStringLiteral("/fixcorvane"), link));
    const QString otherDb = QString::fromStdString(elsewhere.File("Corvane.mdb"));
    QCOMPARE(Run(QStringLiteral(FIXCORVANE_SAMPLE), {otherDb}), 0);
    const QByteArray otherBefore = Digest(otherDb);
    const MatterFaults before = FaultsOf(db);
    QVERIFY(before.nulls > 0 && before.offCents > 0);

    // A desktop's environment: no folder of libraries or plugins named, the platform Qt's default.
    QProcessEnvironment env = bus.Environment();
    for (const char* name : {"QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "LD_LIBRARY_PATH", "QT_DEBUG_PLUGINS"})
        env.remove(QString::fromLatin1(name));
    QProcess fix;
    fix.setProcessEnvironment(env);
    fix.setWorkingDirectory(QString::fromStdString(elsewhere.Path()));
    fix.setProcessChannelMode(QProcess::ForwardedChannels);
    fix.start(link, {});
    QVERIFY(fix.waitForStarted(kWaitMs));
    const QString title = QStringLiteral("=Fix Corvane Database");
    bool driven = display.Drive(fix.processId(), {title, QStringLiteral("alt+f"), QStringLiteral("m")});
    // The "Done" box, read as a screen reader reads it.
    const QString service = driven ? bus.NameOf(fix.processId()) : QString();
    QString done;
    for (int i = 0; i < 600 && !service.isEmpty() && done.isEmpty(); ++i) {
        done = bus.Find(service, QStringLiteral("/org/a11y/atspi/accessible/root"), QStringLiteral("label"),
                        QStringLiteral("Done"));
        if (done.isEmpty())
            QTest::qWait(100);
    }
    const QSet<QString> mapped =
        fix.state() == QProcess::Running ? MappedFiles(fix.processId()) : QSet<QString>();
    driven = driven && !done.isEmpty() &&
             display.Drive(fix.processId(),
                           {QStringLiteral("Return"), title, QStringLiteral("alt+f"), QStringLiteral("x")});
    const bool finished = processtest::WaitForEnd(fix);
    QVERIFY2(!service.isEmpty(), "the program did not connect to the accessibility bus");
    QVERIFY2(!done.isEmpty(), "no \"Done\" box appeared");
    QVERIFY2(driven, "the program could not be driven from the keyboard");
    QVERIFY2(finished, "the program did not end");
    QCOMPARE(fix.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fix.exitCode(), programStatus::Normal);

    // Qt's libraries and the platform plugin, mapped from the release and from nowhere else; nor any
    // other library that the release ships.
    const QString own = release + QLatin1Char('/');
    QStringList shipped;
    for (const QString& folder : {QStringLiteral("/lib"), QStringLiteral("/plugins/platforms")})
        shipped << QDir(own + kFiles + folder).entryList(QDir::Files);
    for (const QString& needed : {QStringLiteral("libQt6Core.so.6"), QStringLiteral("libQt6Gui.so.6"),
                                  QStringLiteral("libQt6Widgets.so.6"), QStringLiteral("libQt6XcbQpa.so.6"),
                                  QStringLiteral("libqxcb.so")}) {
        const QString at = own + kFiles +
                           (needed == QStringLiteral("libqxcb.so") ? QStringLiteral("/plugins/platforms/")
                                                                   : QStringLiteral("/lib/")) +
                           needed;
        QVERIFY2(mapped.contains(at), qPrintable(needed + QStringLiteral(" is not mapped from the release")));
    }
    for (const QString& path : mapped) {
        if (path.startsWith(own))
            continue;
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(!name.startsWith(QStringLiteral("libQt6")) && !path.contains(QStringLiteral("/plugins/")),
                 qPrintable(path));
        for (const QString& ours : shipped)
            QVERIFY2(!name.startsWith(ours),
                     qPrintable(path + QStringLiteral(" instead of the release's ") + ours));
    }

    const MatterFaults after = FaultsOf(db);
    QCOMPARE(after.nulls, 0);
    QCOMPARE(after.offCents, 0);
    QCOMPARE(Digest(otherDb), otherBefore);
}

QTEST_GUILESS_MAIN(tst_Release)
#include "tst_release.moc"
