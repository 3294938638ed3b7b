#pragma once
// Hands a result from a worker thread to the main thread. The work runs only
// while the receiver still exists, so a late result of an object that is gone
// is dropped.
#include "app/common/ThreadHandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace talvoro {

template <class Receiver, class Work>
void runOnMainThread(QPointer<Receiver> receiver, Work work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto task = [receiver = std::move(receiver), work = std::move(work)]() mutable {
        if (receiver) work(*receiver);
    };
    QMetaObject::invokeMethod(app, HandedOver<decltype(task)>(std::move(task)), Qt::QueuedConnection);
}

} // namespace talvoro
