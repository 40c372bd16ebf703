// The progress of the running command: its clock, its steps, the beat that shows their text and keeps
// the window alive, and the engine's progress handler that beats while one long statement runs.
#include "common/Progress.h"

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <utility>

#include "common/FIX122.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window processes its events at least this often while a command works (the window system and a
// screen reader expect an answer within a fraction of a second).
constexpr auto kBeat = std::chrono::milliseconds(50);
// A command that ends sooner shows nothing new; one that runs longer shows its step from then on.
constexpr auto kQuiet = std::chrono::milliseconds(500);
// How often the text of a step that shows is brought up to date.
constexpr auto kRefresh = std::chrono::milliseconds(250);
// SQLite calls the progress handler after this many virtual machine instructions: some tens of
// microseconds of work, so that reading the clock there costs nothing measurable.
constexpr int kHandlerSteps = 2000;

struct ProgressState {
    WindowServices* window = nullptr;  // the window of the running command; none: nothing to do
    Clock::time_point since;           // the command's work began (or went on after a box)
    Clock::time_point lastBeat;
    Clock::time_point lastText;
    ProgressStep* step = nullptr;  // the innermost step
    QString shown;                 // the progress text that shows; empty: the status text shows
    QString waiting;               // the words of a wait for the file that shows; empty: none
    bool beating = false;          // a beat runs: the events it processes start no second one
};

ProgressState gProgress;

// Ends the progress text: the window shows its status text again.
void EndShown() {
    if (!gProgress.shown.isEmpty()) {
        gProgress.shown.clear();
        gProgress.window->EndProgress();
    }
}

// Keeps the window alive when a beat is due, and shows the innermost step's text once the command has
// worked for the quiet time. Touches no database: it runs inside SQLite as well.
void Beat(Clock::time_point now) {
    if (!gProgress.window || gProgress.beating || now - gProgress.lastBeat < kBeat ||
        !gProgress.waiting.isEmpty())
        return;
    gProgress.beating = true;
    gProgress.lastBeat = now;
    if (gProgress.step && now - gProgress.since >= kQuiet &&
        (gProgress.shown.isEmpty() || now - gProgress.lastText >= kRefresh)) {
        const QString text = gProgress.step->Text();
        if (!text.isEmpty() && text != gProgress.shown) {
            gProgress.shown = text;
            gProgress.lastText = now;
            gProgress.window->ShowProgress(text);
        }
    }
    gProgress.window->KeepAlive();
    gProgress.beating = false;
}

// The engine's word of a wait for the file that another program holds: the label says so at once, and
// the window stays alive while the command waits.
class CommandWait : public WaitObserver {
  public:
    void Waiting(std::chrono::milliseconds waited) noexcept override {
        if (!gProgress.window || gProgress.beating)
            return;
        try {
            gProgress.waiting = WaitWords(waited);
            if (gProgress.waiting != gProgress.shown) {
                gProgress.shown = gProgress.waiting;
                gProgress.window->ShowProgress(gProgress.shown);
            }
            gProgress.beating = true;
            gProgress.lastBeat = Clock::now();
            gProgress.window->KeepAlive();
        } catch (...) {
            // Nothing may leave SQLite's callback; the words show at the next word of the wait.
        }
        gProgress.beating = false;
    }
    void WaitOver() noexcept override {
        if (!gProgress.window || gProgress.waiting.isEmpty())
            return;
        try {
            gProgress.waiting.clear();
            // The step's text shows again (or the status text, before the quiet time is over).
            const Clock::time_point now = Clock::now();
            const QString text = gProgress.step ? gProgress.step->Text() : QString();
            if (text.isEmpty() || now - gProgress.since < kQuiet) {
                EndShown();
            } else {
                gProgress.shown = text;
                gProgress.lastText = now;
                gProgress.window->ShowProgress(text);
            }
        } catch (...) {
            // The label is brought up to date at the next beat.
        }
    }
};

CommandWait gCommandWait;

// The engine's progress handler: a beat between two steps of a statement.
class StatementBeat : public ProgressHandler {
  public:
    void Beat() noexcept override {
        try {
            ::Beat(Clock::now());
        } catch (...) {
            // Nothing may leave SQLite's callback; a text that could not be shown is shown at a later beat.
            gProgress.beating = false;
        }
    }
};

StatementBeat gStatementBeat;

}  // namespace

CommandProgress::CommandProgress(WindowServices& window, const QString& words) {
    gProgress = ProgressState{};
    gProgress.window = &window;
    gProgress.since = gProgress.lastBeat = Clock::now();
    if (!words.isEmpty())
        step_ = std::make_unique<ProgressStep>(words);
    if (gDb) {
        db_ = gDb.get();
        db_->SetProgressHandler(&gStatementBeat, kHandlerSteps);
        db_->SetWaitObserver(&gCommandWait);
    }
}

CommandProgress::~CommandProgress() {
    // The database may have been closed by the command; then its handler went with the connection.
    if (db_ && gDb.get() == db_) {
        try {
            db_->SetProgressHandler(nullptr, 0);
            db_->SetWaitObserver(nullptr);
        } catch (...) {
            // Closed: no handler is left to remove.
        }
    }
    step_.reset();
    EndShown();
    gProgress = ProgressState{};
}

ProgressStep::ProgressStep(QString words) : words_(std::move(words)), outer_(gProgress.step) {
    gProgress.step = this;
    gProgressTicked = 0;
}

ProgressStep::~ProgressStep() {
    if (gProgress.step == this)
        gProgress.step = outer_;
}

QString ProgressStep::Text() const {
    if (done_ < 0)
        return words_;
    return words_ + QStringLiteral(": ") + QString::number(done_);
}

QString WaitWords(std::chrono::milliseconds waited) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    const QString how = seconds < 1    ? QStringLiteral("less than a second")
                        : seconds == 1 ? QStringLiteral("1 second")
                                       : QString::number(seconds) + QStringLiteral(" seconds");
    return QStringLiteral("Waiting for another program to finish with the database (waited ") + how +
           QLatin1Char(')');
}

OpenWait::OpenWait() = default;

OpenWait::~OpenWait() = default;

void OpenWait::Waiting(std::chrono::milliseconds waited) noexcept {
    try {
        if (!label_) {
            label_ = std::make_unique<QLabel>();
            label_->setObjectName(QStringLiteral("lblOpenWait"));
            label_->setWindowTitle(gTitle);
            label_->setMargin(16);
        }
        label_->setText(WaitWords(waited));
        label_->show();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } catch (...) {
        // Nothing may leave SQLite's callback; the words show at the next word of the wait.
    }
}

void OpenWait::WaitOver() noexcept {
    label_.reset();
}

QString OpenWait::Shown() const {
    return label_ ? label_->text() : QString();
}

QString StepWords(const QString& words, int part, int parts) {
    return words + QStringLiteral(" (") + QString::number(part) + QStringLiteral(" of ") +
           QString::number(parts) + QLatin1Char(')');
}

std::int64_t gProgressTicked = 0;

void ProgressTick(std::int64_t records) {
    gProgressTicked = records;
    if (!gProgress.window)
        return;
    if (gProgress.step)
        gProgress.step->done_ = records;
    Beat(Clock::now());
}

ProgressPause::ProgressPause() {
    if (gProgress.window)
        EndShown();
}

ProgressPause::~ProgressPause() {
    if (gProgress.window)
        gProgress.since = gProgress.lastBeat = Clock::now();
}
