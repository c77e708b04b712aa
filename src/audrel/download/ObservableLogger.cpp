/*
 * Sends each log line to the category's logger and then to the process-wide observer, if one is
 * set.
 */
#include "audrel/download/ObservableLogger.h"

#include <memory>
#include <mutex>

namespace audrel {

namespace {

std::mutex observerMutex;
std::shared_ptr<const LogObserver> currentObserver;

} // namespace

void setLogObserver(LogObserver observer)
{
    std::lock_guard lock(observerMutex);
    currentObserver = observer ? std::make_shared<const LogObserver>(std::move(observer)) : nullptr;
}

ObservableLogger::ObservableLogger(std::string category)
    : category_(category), logger_(makeLogger(category))
{
}

void ObservableLogger::write(lirra::log::Level level, std::string_view message) const
{
    logger_.write(level, message);
    // The observer is copied under the lock and called outside it, so replacing it mid-call keeps
    // the old one alive until the call returns.
    std::shared_ptr<const LogObserver> observer;
    {
        std::lock_guard lock(observerMutex);
        observer = currentObserver;
    }
    if (observer)
        (*observer)(category_, level, message);
}

} // namespace audrel
