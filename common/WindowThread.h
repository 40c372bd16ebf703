// This file contains the one way work of a command's thread reaches the window's thread: a call that
// runs there and waits for its end, giving back its result or its exception. The window's thread owns
// every widget, the message boxes included; a command's thread only asks it.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <type_traits>
#include <utility>

// True on the thread of the application object (the window's thread), and where there is no
// application object at all (tests of the engine alone).
inline bool OnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Runs work on the window's thread and gives its result; an exception it throws is thrown again here.
// On the window's thread itself work simply runs. From another thread the call waits until the window's
// thread has run it (a blocking queued call): the window's thread must not be waiting for this thread
// meanwhile.
template <class Work>
auto RunOnWindowThread(Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if (OnWindowThread())
        return work();
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                try {
                    result = work();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
        return result;
    }
}
