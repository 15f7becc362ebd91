#pragma once
// Hands the result of work on a thread pool back to an object's thread, and drops it when the
// object is gone first. (QFuture::then with a context object asserts in that case in Qt 6.4.)

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <type_traits>
#include <utility>

namespace skelvane::map {

template <typename T, typename F>
void whenFinished(QObject* context, QFuture<T> future, F&& onResult)
{
    auto* watcher = new QFutureWatcher<T>(context); // dies with the context, and so does the call
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, f = std::forward<F>(onResult)]() mutable {
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<T>) {
                             f();
                         } else {
                             f(watcher->future().takeResult());
                         }
                     });
    watcher->setFuture(std::move(future));
}

} // namespace skelvane::map
