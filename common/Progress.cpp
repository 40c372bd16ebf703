// The progress of the running command: the board its thread writes its steps and counts into, and
// the timer of the window's thread that shows the board's text in lblStatus.
#include "common/Progress.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "common/FIX122.h"

namespace progress_detail {
std::atomic<std::int64_t> gDone{-1};
std::atomic<std::int32_t> gShareBasis{-1};
}  // namespace progress_detail

namespace {

using Clock = std::chrono::steady_clock;
using progress_detail::gDone;
using progress_detail::gShareBasis;

// A command that ends sooner shows nothing new; one that runs longer shows its step from then on.
constexpr auto kQuiet = std::chrono::milliseconds(500);
// How often the text that shows is brought up to date.
constexpr auto kRefresh = std::chrono::milliseconds(250);
// A step that has reported no records says how long it has run once it has run this long.
constexpr auto kSayTime = std::chrono::seconds(1);
constexpr int kShareBasis = 10000;
// An aside shows for this long after it was last set: a wait renews its words four times a second.
constexpr auto kAsideLasts = std::chrono::seconds(1);

// The step's part of the board; the counts are the atomics above.
struct Board {
    std::mutex mutex;
    QString words;  // the innermost step's words; empty: no step
    std::int64_t total = -1;
    Clock::time_point since;  // the innermost step began
    QString aside;
    Clock::time_point asideAt;  // the aside was last set
};

Board gBoard;
ProgressStep* gInnermost = nullptr;  // the command's thread's steps

// The share done as a whole percentage, 100 only when the walk is through.
QString Percent(double share) {
    const int pct = std::clamp(static_cast<int>(std::lround(share * 100.0)), 0, share >= 1.0 ? 100 : 99);
    return QStringLiteral(" (") + QString::number(pct) + QStringLiteral("%)");
}

}  // namespace

// The window's side: what shows, and the timer that brings it up to date.
struct CommandProgress::Shown {
    WindowServices* window = nullptr;
    QTimer timer;
    Clock::time_point since;  // the command's work began (or went on after a box)
    QString text;             // the progress text that shows; empty: the status text shows
    int pauses = 0;           // boxes that show

    void End() {
        if (!text.isEmpty()) {
            text.clear();
            window->EndProgress();
        }
    }
    void Refresh() {
        const Clock::time_point now = Clock::now();
        if (pauses > 0 || now - since < kQuiet)
            return;
        const QString next = ProgressText(now);
        if (next.isEmpty() || next == text)
            return;
        text = next;
        window->ShowProgress(text);
    }
};

namespace {
CommandProgress::Shown* gShown = nullptr;  // the window's thread's side of the running command
}

CommandProgress::CommandProgress(WindowServices& window) : shown_(std::make_unique<Shown>()) {
    shown_->window = &window;
    shown_->since = Clock::now();
    Shown* shown = shown_.get();
    QObject::connect(&shown_->timer, &QTimer::timeout, [shown] { shown->Refresh(); });
    shown_->timer.start(static_cast<int>(kRefresh.count()));
    gShown = shown;
}

CommandProgress::~CommandProgress() {
    gShown = nullptr;
    shown_->timer.stop();
    shown_->End();
}

ProgressStep::ProgressStep(QString words, std::int64_t total)
    : words_(std::move(words)), total_(total), outer_(gInnermost) {
    gInnermost = this;
    Publish();
}

ProgressStep::~ProgressStep() {
    if (gInnermost != this)
        return;
    gInnermost = outer_;
    if (outer_) {
        outer_->Publish();
    } else {
        const std::lock_guard<std::mutex> lock(gBoard.mutex);
        gBoard.words.clear();
        gBoard.total = -1;
    }
}

void ProgressStep::Publish() const {
    const std::lock_guard<std::mutex> lock(gBoard.mutex);
    gBoard.words = words_;
    gBoard.total = total_;
    gBoard.since = Clock::now();
    gDone.store(-1, std::memory_order_relaxed);
    gShareBasis.store(-1, std::memory_order_relaxed);
}

QString StepWords(const QString& words, int part, int parts) {
    return words + QStringLiteral(" (") + QString::number(part) + QStringLiteral(" of ") +
           QString::number(parts) + QLatin1Char(')');
}

void ProgressRecords(std::int64_t records, double share) {
    gShareBasis.store(share < 0.0 ? -1 : static_cast<std::int32_t>(std::min(share, 1.0) * kShareBasis),
                      std::memory_order_relaxed);
    ProgressRecords(records);
}

void ProgressTotal(std::int64_t total) {
    const std::lock_guard<std::mutex> lock(gBoard.mutex);
    gBoard.total = total;
}

void ProgressAside(const QString& text) {
    const std::lock_guard<std::mutex> lock(gBoard.mutex);
    gBoard.aside = text;
    gBoard.asideAt = Clock::now();
}

void ProgressAsideOver() {
    ProgressAside(QString());
}

QString ProgressText(Clock::time_point now) {
    QString words;
    std::int64_t total = -1;
    Clock::time_point since;
    {
        const std::lock_guard<std::mutex> lock(gBoard.mutex);
        if (!gBoard.aside.isEmpty() && now - gBoard.asideAt < kAsideLasts)
            return gBoard.aside;
        words = gBoard.words;
        total = gBoard.total;
        since = gBoard.since;
    }
    if (words.isEmpty())
        return words;
    const QLocale locale;  // the user's: its thousands separator
    const std::int64_t done = gDone.load(std::memory_order_relaxed);
    if (done < 0) {
        const auto ran = std::chrono::duration_cast<std::chrono::seconds>(now - since);
        if (ran < kSayTime)
            return words;
        return words + QStringLiteral(" (") + locale.toString(static_cast<qlonglong>(ran.count())) +
               QStringLiteral(" s)");
    }
    QString text = words + QStringLiteral(": ") + locale.toString(static_cast<qlonglong>(done));
    if (total > 0) {
        text += QStringLiteral(" of ") + locale.toString(static_cast<qlonglong>(total)) +
                Percent(static_cast<double>(std::min(done, total)) / static_cast<double>(total));
    } else {
        const std::int32_t basis = gShareBasis.load(std::memory_order_relaxed);
        if (basis >= 0)
            text += Percent(static_cast<double>(basis) / kShareBasis);
    }
    return text;
}

QString WaitWords(std::chrono::milliseconds waited) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    const QString how = seconds < 1    ? QStringLiteral("less than a second")
                        : seconds == 1 ? QStringLiteral("1 second")
                                       : QString::number(seconds) + QStringLiteral(" seconds");
    return QStringLiteral("Waiting for another program to finish with the database (waited ") + how +
           QLatin1Char(')');
}

namespace {

class CommandWait final : public WaitObserver {
  public:
    void Waiting(std::chrono::milliseconds waited) noexcept override {
        try {
            ProgressAside(WaitWords(waited));
        } catch (...) {
            // Nothing may leave SQLite's callback; the words show at the next word of the wait.
        }
    }
    void WaitOver() noexcept override {
        try {
            ProgressAsideOver();
        } catch (...) {
            // The aside ends by itself once no word of the wait renews it.
        }
    }
};

}  // namespace

WaitObserver& CommandWaitObserver() {
    static CommandWait wait;
    return wait;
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
        // Start-up runs on the window's thread before any window of the program shows: the small
        // window is painted here, and nothing else can run a command yet.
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

ProgressPause::ProgressPause() {
    if (gShown) {
        ++gShown->pauses;
        gShown->End();
    }
}

ProgressPause::~ProgressPause() {
    if (gShown) {
        --gShown->pauses;
        gShown->since = Clock::now();
    }
}
