/*
 * Implements MainLoop on the Qt application object. A delay of zero or less becomes a queued call
 * and a positive delay becomes a precise single-shot timer; both run in the application object's
 * thread.
 */
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "updates/MainLoop.h"

namespace lirra::updates {

namespace {

class QtMainLoop : public MainLoop {
public:
    void post(std::function<void()> work, std::chrono::milliseconds delay) override
    {
        if (delay.count() <= 0)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
        else
            QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
    }
};

} // namespace

std::shared_ptr<MainLoop> qtMainLoop()
{
    return std::make_shared<QtMainLoop>();
}

} // namespace lirra::updates
