// The child processes of the fault tests (see Runner.h).
#include "tests/faults/Runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/faults/Files.h"
namespace faults {

std::string ChildResult::Describe() const {
    return "finished=" + std::string(finished ? "yes" : "no") + " exit=" + std::to_string(exitCode) +
           (crashed ? " CRASHED" : "") + "\n--- stdout\n" + out + "--- stderr\n" + err;
}

QProcessEnvironment ChildEnvironment() {
    static const QString file = [] {
        QString path =
            QDir::tempPath() + QStringLiteral("/faults-lsan-%1.supp").arg(QCoreApplication::applicationPid());
        WriteBytes(path.toStdString(), "leak:libfontconfig.so\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
        return path;
    }();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), (lsan.isEmpty() ? QString() : lsan + ":") +
                                                   QStringLiteral("suppressions=") + file +
                                                   ":print_suppressions=0");
    return env;
}

ChildResult RunChild(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(ChildEnvironment());
    p.start(program, args);
    ChildResult r;
    if (!p.waitForStarted(10000)) {
        r.err = "could not start " + program.toStdString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString() + "\n(timed out after " + std::to_string(timeoutMs) +
                " ms)";
        return r;
    }
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.finished = !r.crashed;
    r.exitCode = p.exitCode();
    r.boxes = ParseBoxes(r.out);
    return r;
}

QStringList StretchArgs(const Command& command, const std::string& path, int targetMs,
                        const QStringList& extra) {
    ChildResult measure =
        RunChild(QString::fromStdString(RunnerPath()),
                 QStringList{command.name, QString::fromStdString(path), "--pause-us", "0"} + extra, 600000);
    if (!measure.finished || measure.exitCode != 0)
        throw std::runtime_error("measuring run failed: " + measure.Describe());
    long long statements = 0;
    if (auto at = measure.out.find("statements "); at != std::string::npos)
        statements = std::atoll(measure.out.c_str() + at + 11);
    return QStringList{"--pause-us", QString::number(std::max<long long>(
                                         1, targetMs * 1000LL / std::max<long long>(1, statements)))} +
           extra;
}

void MakeSample(const std::string& path, const QStringList& extra) {
    ChildResult r = RunChild(QString::fromStdString(SamplePath()),
                             QStringList{QString::fromStdString(path)} + extra, 300000);
    if (!r.finished || r.exitCode != 0)
        throw std::runtime_error("corvane-sample failed: " + r.Describe());
}

bool WaitForLine(QProcess& child, const char* text, std::string& seen, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (seen.find(text) != std::string::npos)
            return true;
        if (child.state() == QProcess::NotRunning)
            break;
        child.waitForReadyRead(100);
        seen += child.readAllStandardOutput().toStdString();
    }
    seen += child.readAllStandardOutput().toStdString();
    return seen.find(text) != std::string::npos;
}

bool StartStretched(QProcess& child, const Command& command, const std::string& base, const std::string& work,
                    int targetMs, const QStringList& extra, std::string& out) {
    CopyFile(base, work);
    const QStringList stretch = StretchArgs(command, work, targetMs, extra);
    CopyFile(base, work);
    child.setProcessEnvironment(ChildEnvironment());
    child.start(QString::fromStdString(RunnerPath()),
                QStringList{command.name, QString::fromStdString(work)} + stretch);
    return WaitForLine(child, "opened", out, 30000);
}

ChildResult RunAlone(const Command& command, const std::string& base, const std::string& alone) {
    std::filesystem::create_directories(std::filesystem::path(alone).parent_path());
    CopyFile(base, alone);
    return RunChild(QString::fromStdString(RunnerPath()), {command.name, QString::fromStdString(alone)},
                    120000);
}

BesideAlone RunAloneBeside(const Command& command, const std::string& base, const testsupport::TempDir& dir) {
    BesideAlone r{{}, dir.File("alone/Corvane.mdb"), dir.File("app/Corvane.mdb")};
    r.undisturbed = RunAlone(command, base, r.alone);
    std::filesystem::create_directory(dir.File("app"));
    return r;
}

void Touch(const std::string& path) {
    std::ofstream(path) << "1";
}

}  // namespace faults
