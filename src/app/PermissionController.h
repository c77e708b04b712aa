#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <asio/any_io_executor.hpp>

#include "app/PermissionAccess.h"
#include "app/PermissionKind.h"
#include "app/PermissionRequestState.h"
#include "core/MicrophonePermissionState.h"

namespace lirra::app {

// The one place where the screens read the microphone and accessibility grants, ask for them,
// open the settings for them and wait, for a limited time, for the user to come back with the
// grant. Lives on the main thread. What it holds is a cache: the probes run on `probes`, every
// `refreshInterval` and when asked, and only a user's own request probes on the main thread. Its
// poll is a one-second timer that runs only while waiting.
class PermissionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString microphone READ microphoneName NOTIFY changed)
    Q_PROPERTY(bool accessibility READ accessibility NOTIFY changed)
    Q_PROPERTY(QString accessibilityHelp READ accessibilityHelpText NOTIFY changed)
    Q_PROPERTY(bool requestingMicrophone READ requestingMicrophone NOTIFY changed)
    Q_PROPERTY(QString message READ messageText NOTIFY changed)
    Q_PROPERTY(QString requestState READ requestStateName NOTIFY changed)
    Q_PROPERTY(QString requestKind READ requestKindName NOTIFY changed)

public:
    static constexpr std::string_view restrictedMessage =
        "Microphone access is unavailable because this session has no audio server. Contact your administrator.";
    // When the page for an anchor cannot be opened, what the user can do without it.
    static constexpr std::string_view microphoneOpenFailedMessage =
        "Could not open the help page. Open your desktop's settings, then choose Sound.";
    static constexpr std::string_view accessibilityOpenFailedMessage =
        "Could not open the help page. Lirra needs an X11 session with the XTest and XInput2 extensions.";
    static constexpr std::chrono::seconds pollInterval{1};

    // Probes once, on the caller's thread, so that the first answer is known from the start.
    PermissionController(std::shared_ptr<PermissionAccess> access, asio::any_io_executor probes,
                         std::chrono::duration<double> waitLimit,
                         std::chrono::milliseconds refreshInterval,
                         std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now,
                         QObject* parent = nullptr);

    MicrophonePermissionState microphone() const { return microphone_; }
    bool accessibility() const { return accessibility_; }
    // The desktop's explanation of missing accessibility, read with it at each refresh.
    const std::string& accessibilityHelp() const { return accessibilityHelp_; }
    bool requestingMicrophone() const { return requestingMicrophone_; }
    const std::optional<std::string>& message() const { return message_; }
    const PermissionRequestState& requestState() const { return requestState_; }
    // True while the one-second poll runs.
    bool polling() const { return poll_.isActive(); }
    // True from a background refresh until its answer is applied.
    bool refreshing() const { return answeredRefresh_ < requestedRefresh_; }

    QString microphoneName() const;
    QString messageText() const;
    QString accessibilityHelpText() const;
    QString requestStateName() const;
    QString requestKindName() const;

    // Called at the end of every refresh.
    void setOnRefresh(std::function<void()> onRefresh) { onRefresh_ = std::move(onRefresh); }

    // `done` runs once the request has ended (at once when there is nothing to ask).
    void requestMicrophone(std::function<void()> done);
    Q_INVOKABLE void requestMicrophone() { requestMicrophone({}); }
    Q_INVOKABLE void requestAccessibility();
    // Opens the settings page for `anchor` and, when it is the page of a missing grant, waits for it.
    Q_INVOKABLE void open(const QString& anchor);
    // Starts, or restarts, a timed wait for `kind`.
    void checkAgain(PermissionKind kind);

public slots:
    // Probes both grants now, on this thread: for a user's own request.
    void refresh();
    // Probes both grants on the probe executor and applies the answer here, later; requests
    // made meanwhile are answered together by one more probe.
    void refreshInBackground();

signals:
    void changed();

private:
    void openAnchor(std::string_view anchor);
    void stopMonitoring();
    bool granted(PermissionKind kind) const;
    void finishMicrophoneRequest(MicrophonePermissionState state);
    void probeInBackground();
    // Applies grants probed as number `probe`, unless a later probe's are there already.
    void apply(const PermissionAccess::Grants& grants, std::uint64_t probe);

    MicrophonePermissionState microphone_ = MicrophonePermissionState::notDetermined;
    bool accessibility_ = false;
    std::string accessibilityHelp_;
    bool requestingMicrophone_ = false;
    std::optional<std::string> message_;
    PermissionRequestState requestState_;
    std::function<void()> onRefresh_;
    std::shared_ptr<PermissionAccess> access_;
    std::function<std::chrono::steady_clock::time_point()> now_;
    std::chrono::steady_clock::duration waitLimit_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    QTimer poll_;
    QTimer refreshTimer_;
    asio::any_io_executor probes_;
    std::uint64_t probesStarted_ = 0;
    std::uint64_t probeApplied_ = 0;
    std::uint64_t requestedRefresh_ = 0;
    std::uint64_t answeredRefresh_ = 0;
    bool probing_ = false;
};

} // namespace lirra::app
