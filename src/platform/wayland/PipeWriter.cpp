/*
 * Writes content to handed-over descriptors on one thread without blocking. write makes the
 * descriptor non-blocking, queues it in arriving_ under mutex_ and posts takeArriving, which moves
 * it into transfers_ on the writer thread. run blocks SIGPIPE there and alternates queued tasks
 * with waitForActivity. waitForActivity polls each pipe until its content is written, it fails or
 * its deadline passes, and then closes it.
 */
#include "platform/wayland/PipeWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace lirra::platform {

namespace {

sigset_t brokenPipe()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    return signals;
}

// A failed write to a pipe without a reader raises SIGPIPE for the writing thread; blocked
// there, it stays pending until taken here, so it never reaches the process.
void takePendingBrokenPipe()
{
    const sigset_t signals = brokenPipe();
    const timespec now {};
    // The zero timeout only takes a signal already pending; an interrupted wait retries, and
    // EAGAIN, meaning none was pending, ends the loop.
    while (sigtimedwait(&signals, nullptr, &now) < 0 && errno == EINTR) {
    }
}

} // namespace

PipeWriter::PipeWriter()
{
    thread_ = std::thread([this] { run(); });
}

PipeWriter::~PipeWriter()
{
    tasks_.stop();
    thread_.join();
}

void PipeWriter::write(int descriptor, std::shared_ptr<const std::string> content)
{
    // The deadline is fixed at handover, five seconds on.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        arriving_.push_back(Transfer { descriptor, std::move(content), 0, std::chrono::steady_clock::now() + deadline });
    }
    tasks_.post([this] { takeArriving(); });
}

void PipeWriter::takeArriving()
{
    std::lock_guard lock(mutex_);
    std::move(arriving_.begin(), arriving_.end(), std::back_inserter(transfers_));
    arriving_.clear();
}

void PipeWriter::run()
{
    const sigset_t signals = brokenPipe();
    // With SIGPIPE blocked on this thread, a write to a gone reader leaves the signal pending
    // here, and advance takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    while (tasks_.run())
        waitForActivity();
    // A stop drops the tasks still queued; what they were to take over is closed all the same.
    takeArriving();
    for (const Transfer& transfer : transfers_)
        ::close(transfer.descriptor);
}

void PipeWriter::waitForActivity()
{
    std::vector<pollfd> descriptors { pollfd { tasks_.wakeDescriptor(), POLLIN, 0 } };
    int timeout = -1;
    for (const Transfer& transfer : transfers_) {
        descriptors.push_back(pollfd { transfer.descriptor, POLLOUT, 0 });
        // The poll waits until the nearest deadline. With 1200.3 ms and 4000 ms left, ceil gives
        // 1201 and 4000, so the timeout is 1201. A passed deadline gives 0, and no transfers leave
        // -1, waiting only for the wake.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline - std::chrono::steady_clock::now());
        const int milliseconds = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
    }
    ::poll(descriptors.data(), descriptors.size(), timeout);
    if ((descriptors[0].revents & POLLIN) != 0)
        tasks_.acknowledgeWake();
    const auto now = std::chrono::steady_clock::now();
    std::size_t index = 1;
    std::erase_if(transfers_, [&](Transfer& transfer) {
        // erase_if visits transfers in order, so index walks the poll entries from 1 in step. A
        // ready pipe advances, and an idle one ends only past its deadline.
        const bool ready = descriptors[index++].revents != 0;
        if (!(ready ? advance(transfer, now) : now >= transfer.deadline))
            return false;
        ::close(transfer.descriptor);
        return true;
    });
}

bool PipeWriter::advance(Transfer& transfer, std::chrono::steady_clock::time_point now)
{
    const std::string& content = *transfer.content;
    while (transfer.written < content.size()) {
        const ssize_t written = ::write(transfer.descriptor, content.data() + transfer.written, content.size() - transfer.written);
        if (written >= 0) {
            transfer.written += static_cast<std::size_t>(written);
        } else if (errno == EAGAIN) {
            // The pipe is full: the transfer goes on unless its deadline has passed.
            return now >= transfer.deadline;
        } else if (errno != EINTR) {
            // Any other error, EPIPE included, ends the transfer; an interrupted write is retried
            // by the loop.
            if (errno == EPIPE)
                takePendingBrokenPipe();
            return true;
        }
    }
    return true;
}

} // namespace lirra::platform
