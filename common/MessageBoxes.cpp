// The four message boxes, the count phrase and the seam through which tests answer the boxes. Every
// box of the program's own, the default error report's included, opens here.
#include "common/MessageBoxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <utility>

#include "common/FIX122.h"
#include "common/Progress.h"
#include "common/WindowThread.h"

namespace {

MessageSink*& Sink() {
    static MessageSink* sink = nullptr;
    return sink;
}

std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}

QMessageBox::Icon IconOf(BoxKind kind) {
    switch (kind) {
        case BoxKind::Info:
            return QMessageBox::Information;
        case BoxKind::Warning:
            return QMessageBox::Warning;
        case BoxKind::Question:
            return QMessageBox::Question;
        case BoxKind::Error:
        case BoxKind::DefaultError:
            break;
    }
    return QMessageBox::Critical;
}

// QMessageBox sizes itself to its text alone, so a short text ("Done") would cut the caption off in
// the title bar. A spacer across the whole grid holds the box at the caption's width plus room for the
// title bar's buttons and the frame.
void WidenForCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 4 * titleBar;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

QWidget* Owner() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

}  // namespace

void SetMessageSink(MessageSink* sink) {
    Sink() = sink;
}

void SetBeforeMessageHook(std::function<void()> hook) {
    Hook() = std::move(hook);
}

void RunBeforeMessageHook() {
    if (Hook())
        Hook()();
}

bool ShowBox(BoxKind kind, const QString& prompt) {
    // A command on its own thread asks the window's thread, which owns every box, and waits for the
    // answer.
    if (!OnWindowThread())
        return RunOnWindowThread([&] { return ShowBox(kind, prompt); });
    const ProgressPause pause;  // the status text, not a command's progress, shows beside a box
    const ShownBox shown{kind, gTitle, prompt};
    if (MessageSink* sink = Sink())
        return sink->Answer(shown);

    const bool question = kind == BoxKind::Question;
    QMessageBox box(IconOf(kind), gTitle, prompt,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, Owner());
    box.setTextFormat(Qt::PlainText);  // shown unchanged: a prompt is never read as markup
    if (question) {
        // The first button is the default; Esc and the close box answer No, never a third answer.
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    WidenForCaption(box);
    return box.exec() == QMessageBox::Yes;
}

void ShowInfo(const QString& prompt) {
    RunBeforeMessageHook();
    ShowBox(BoxKind::Info, prompt);
}

void ShowError(const QString& prompt) {
    RunBeforeMessageHook();
    ShowBox(BoxKind::Error, prompt);
}

void ShowWarning(const QString& prompt) {
    RunBeforeMessageHook();
    ShowBox(BoxKind::Warning, prompt);
}

bool AskYesNo(const QString& prompt) {
    RunBeforeMessageHook();
    return ShowBox(BoxKind::Question, prompt);
}

QString CountText(std::int32_t count, const QString& noun, const QString& suffix) {
    if (count == 1)
        return QStringLiteral("1 ") + noun;
    return QString::number(count) + QLatin1Char(' ') + noun + suffix;
}
