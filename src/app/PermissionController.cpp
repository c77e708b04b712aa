/*
 * Caches the microphone and accessibility grants and drives the requests for them. refresh()
 * probes on the main thread; the periodic timer and the one-second poll probe on the probe
 * executor and hand the answer back through MainThread::post. Each probe takes an increasing
 * number, and apply() drops any answer older than one already applied. Opening the page of a
 * missing grant starts a timed wait, which apply() ends as idle once granted or as needsRecovery
 * past the deadline.
 */
#include "app/PermissionController.h"

#include <asio/post.hpp>

#include "app/MainThread.h"
#include "app/Publish.h"
#include "app/QtText.h"
#include "log/Logger.h"
#include "platform/ApplicationPaths.h"

namespace lirra::app {

namespace {

const log::Logger& logger()
{
    static const log::Logger instance(std::string(platform::applicationIdentifier) + ".dev", "Permissions");
    return instance;
}

std::string_view caseName(MicrophonePermissionState state)
{
    switch (state) {
    case MicrophonePermissionState::notDetermined: return "notDetermined";
    case MicrophonePermissionState::authorized: return "authorized";
    case MicrophonePermissionState::denied: return "denied";
    case MicrophonePermissionState::restricted: return "restricted";
    }
    // Reached only for a value outside the four cases, which gets an empty name.
    return "";
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

PermissionController::PermissionController(std::shared_ptr<PermissionAccess> access, asio::any_io_executor probes,
                                           std::chrono::duration<double> waitLimit,
                                           std::chrono::milliseconds refreshInterval,
                                           std::function<std::chrono::steady_clock::time_point()> now, QObject* parent)
    : QObject(parent),
      access_(std::move(access)),
      now_(std::move(now)),
      waitLimit_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(waitLimit)),
      probes_(std::move(probes))
{
    // Probes synchronously so the properties hold a real answer from the start; this skips apply,
    // so the probe counters stay at zero.
    const PermissionAccess::Grants grants = access_->grants();
    microphone_ = grants.microphone;
    accessibility_ = grants.accessibility;
    accessibilityHelp_ = grants.accessibilityHelp;
    logger().info("Initial access: microphone=" + std::string(caseName(microphone_))
                  + ", accessibility=" + flag(accessibility_));
    // The poll is started only by checkAgain, so it runs only during a timed wait.
    poll_.setInterval(pollInterval);
    connect(&poll_, &QTimer::timeout, this, &PermissionController::refreshInBackground);
    // Neither X11 nor the sound server's client library tells of a grant coming or going
    // without a connection of its own kept open, so the cache is refreshed on a timer.
    refreshTimer_.setInterval(refreshInterval);
    connect(&refreshTimer_, &QTimer::timeout, this, &PermissionController::refreshInBackground);
    refreshTimer_.start();
}

QString PermissionController::microphoneName() const
{
    return toQString(caseName(microphone_));
}

QString PermissionController::messageText() const
{
    return toQString(message_);
}

QString PermissionController::accessibilityHelpText() const
{
    return toQString(accessibilityHelp_);
}

QString PermissionController::requestStateName() const
{
    return toQString(requestState_.tagName());
}

QString PermissionController::requestKindName() const
{
    return requestState_.kind ? toQString(name(*requestState_.kind)) : QString();
}

bool PermissionController::granted(PermissionKind kind) const
{
    return kind == PermissionKind::microphone ? microphone_ == MicrophonePermissionState::authorized : accessibility_;
}

void PermissionController::refresh()
{
    // Takes a new probe number, so a background answer started earlier is discarded when it
    // arrives.
    apply(access_->grants(), ++probesStarted_);
}

void PermissionController::refreshInBackground()
{
    ++requestedRefresh_;
    if (!probing_)
        probeInBackground();
}

void PermissionController::probeInBackground()
{
    probing_ = true;
    const std::uint64_t probe = ++probesStarted_;
    // Records the requests this probe answers. If it starts at 1 and two more arrive, its
    // completion sets answeredRefresh_ to 1 while 3 were requested, so refreshing() stays true and
    // one more probe covers both.
    const std::uint64_t answers = requestedRefresh_;
    QPointer<QObject> guard(this);
    // Only the copied access pointer is used on the worker; `this` is touched only in the
    // main-thread callback, which the guard drops once the controller is gone.
    asio::post(probes_, [this, guard, access = access_, probe, answers] {
        PermissionAccess::Grants grants = access->grants();
        MainThread::post(guard, [this, grants = std::move(grants), probe, answers] {
            probing_ = false;
            answeredRefresh_ = answers;
            apply(grants, probe);
            if (refreshing())
                probeInBackground();
        });
    });
}

void PermissionController::apply(const PermissionAccess::Grants& grants, std::uint64_t probe)
{
    if (probe < probeApplied_)
        return; // a later probe answered first
    probeApplied_ = probe;
    const MicrophonePermissionState microphone = grants.microphone;
    const bool accessibility = grants.accessibility;
    if (microphone != microphone_) {
        publish(*this, microphone_, microphone);
        logger().info("Microphone authorization changed: " + std::string(caseName(microphone)));
    }
    if (accessibility != accessibility_) {
        publish(*this, accessibility_, accessibility);
        logger().info("Accessibility trust changed: " + flag(accessibility));
    }
    publish(*this, accessibilityHelp_, grants.accessibilityHelp);
    // Only a pending request is resolved here: a grant ends it as idle and clears the message, and
    // a waiting request past its deadline becomes needsRecovery.
    if (const auto kind = requestState_.kind) {
        if (granted(*kind)) {
            stopMonitoring();
            publish(*this, requestState_, PermissionRequestState::idle());
            publish(*this, message_, {});
        } else if (requestState_.tag == PermissionRequestState::Tag::waiting && deadline_ && now_() >= *deadline_) {
            stopMonitoring();
            publish(*this, requestState_, PermissionRequestState::needsRecovery(*kind));
            logger().notice("Permission request timed out; OS has not granted access");
        }
    }
    if (onRefresh_)
        onRefresh_();
}

void PermissionController::stopMonitoring()
{
    poll_.stop();
    deadline_.reset();
}

void PermissionController::checkAgain(PermissionKind kind)
{
    stopMonitoring();
    publish(*this, message_, {});
    // The deadline is set before refresh so that apply can judge it. A grant already present ends
    // the wait at once and the poll never starts; with the grant missing, a zero waitLimit turns
    // the wait into needsRecovery in this same refresh.
    deadline_ = now_() + waitLimit_;
    publish(*this, requestState_, PermissionRequestState::waiting(kind));
    refresh();
    if (requestState_.tag == PermissionRequestState::Tag::waiting)
        poll_.start();
}

void PermissionController::requestMicrophone(std::function<void()> done)
{
    // A request made while one is outstanding asks nothing more; its `done` runs at once.
    if (requestingMicrophone_) {
        if (done)
            done();
        return;
    }
    refresh();
    publish(*this, message_, {});
    switch (microphone_) {
    // Only an undetermined grant shows the system prompt. Its answer is applied only if the
    // controller still exists, while `done` runs either way.
    case MicrophonePermissionState::notDetermined: {
        publish(*this, requestingMicrophone_, true);
        QPointer<PermissionController> guard(this);
        access_->requestMicrophone([guard, done = std::move(done)](MicrophonePermissionState state) {
            if (guard)
                guard->finishMicrophoneRequest(state);
            if (done)
                done();
        });
        return;
    }
    case MicrophonePermissionState::restricted: publish(*this, message_, std::string(restrictedMessage)); break;
    case MicrophonePermissionState::authorized:
    case MicrophonePermissionState::denied: openAnchor(PermissionAccess::microphoneAnchor); break;
    }
    if (done)
        done();
}

void PermissionController::finishMicrophoneRequest(MicrophonePermissionState state)
{
    publish(*this, microphone_, state);
    publish(*this, requestingMicrophone_, false);
    // A fresh probe follows the reported state and may override it; a denial that remains after it
    // marks the microphone as needing recovery.
    refresh();
    if (microphone_ == MicrophonePermissionState::denied)
        publish(*this, requestState_, PermissionRequestState::needsRecovery(PermissionKind::microphone));
}

void PermissionController::requestAccessibility()
{
    // Probes before and after the system prompt, and opens the settings page only when trust is
    // still missing afterwards.
    refresh();
    if (!accessibility_)
        access_->requestAccessibility();
    refresh();
    if (!accessibility_)
        openAnchor(PermissionAccess::accessibilityAnchor);
}

void PermissionController::open(const QString& anchor)
{
    openAnchor(anchor.toStdString());
}

void PermissionController::openAnchor(std::string_view anchor)
{
    publish(*this, message_, {});
    // A page that fails to open cancels any wait. Any anchor other than the microphone's gets the
    // accessibility message.
    if (!access_->open(std::string(anchor))) {
        stopMonitoring();
        publish(*this, requestState_, PermissionRequestState::idle());
        publish(*this, message_, std::string(anchor == PermissionAccess::microphoneAnchor ? microphoneOpenFailedMessage
                                                                                         : accessibilityOpenFailedMessage));
        return;
    }
    if (anchor == PermissionAccess::microphoneAnchor && microphone_ != MicrophonePermissionState::authorized)
        checkAgain(PermissionKind::microphone);
    else if (anchor == PermissionAccess::accessibilityAnchor && !accessibility_)
        checkAgain(PermissionKind::accessibility);
}

} // namespace lirra::app
