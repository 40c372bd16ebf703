// The window's services asked of the window's thread, and the block of user input during a command.
#include "app/CommandWindow.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "common/WindowThread.h"

void CommandWindow::SetStatusText(const QString& text) {
    RunOnWindowThread([&] { window_.SetStatusText(text); });
}

QString CommandWindow::StatusText() const {
    return RunOnWindowThread([&] { return window_.StatusText(); });
}

void CommandWindow::SetWindowBusy(bool busy) {
    RunOnWindowThread([&] { window_.SetWindowBusy(busy); });
}

void CommandWindow::SetScreenBusy(bool busy) {
    RunOnWindowThread([&] { window_.SetScreenBusy(busy); });
}

void CommandWindow::RepaintPoint() {
    RunOnWindowThread([&] { window_.RepaintPoint(); });
}

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
    }
}

}  // namespace

InputBlock::InputBlock() {
    qApp->installEventFilter(this);
}

InputBlock::~InputBlock() {
    qApp->removeEventFilter(this);
}

bool InputBlock::eventFilter(QObject* watched, QEvent* event) {
    if (!IsUserInput(event->type()))
        return false;
    // The window system's events reach a window first and its widget next; the widget decides.
    if (watched->isWidgetType()) {
        QWidget* modal = QApplication::activeModalWidget();
        const auto* widget = static_cast<QWidget*>(watched);
        if (modal && (widget == modal || modal->isAncestorOf(widget)))
            return false;
        return true;
    }
    // A shortcut is sent to its action, not to a widget.
    return event->type() == QEvent::Shortcut;
}
