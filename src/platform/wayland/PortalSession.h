#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace lirra::platform {

// The desktop portal (org.freedesktop.portal.Desktop) on the session bus, through sd-bus:
// calls that answer later through a Request object's Response signal, as the portal's
// interfaces do. Used by one thread at a time.
class PortalSession {
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

    // Response codes of a request.
    enum class Response : unsigned { success = 0, cancelled = 1, ended = 2 };

    // The answer of a request: its code and the results dictionary, still to be read.
    struct Answer {
        Response response = Response::ended;
        sd_bus_message* results = nullptr; // positioned at the a{sv}, owned by the Answer
        Answer() = default;
        Answer(Answer&& other) noexcept;
        Answer& operator=(Answer&& other) noexcept;
        ~Answer();
    };

    // Appends the call's arguments; `handleToken` is to be passed as the "handle_token" option.
    using ArgumentWriter = std::function<int(sd_bus_message* call, const std::string& handleToken)>;

    // Connects to the session bus; nullptr when there is none.
    static std::optional<PortalSession> open();
    PortalSession(PortalSession&& other) noexcept;
    PortalSession& operator=(PortalSession&& other) noexcept;
    ~PortalSession();

    sd_bus* bus() const { return bus_; }

    // Whether the portal offers `interface`, and which version of it.
    std::optional<unsigned> version(const char* interface);
    // Tells the portal which application this is, for desktops that identify programs outside
    // a sandbox by what they say (the host registry); silently nothing where it does not exist.
    void registerApplication(const std::string& applicationId);
    // Calls `method` and waits up to `limit` for its Response; absent when the call failed or
    // no answer came in time (the error is in `lastError`).
    std::optional<Answer> request(const char* interface, const char* method, const ArgumentWriter& arguments,
                                  std::chrono::milliseconds limit);
    // A unique token for handle and session names.
    std::string token();

    const std::string& lastError() const { return lastError_; }

private:
    explicit PortalSession(sd_bus* bus) : bus_(bus) {}
    std::string requestPath(const std::string& token) const;

    sd_bus* bus_;
    unsigned counter_ = 0;
    std::string lastError_;
};

// Reads the string or object path `key` from an a{sv} results dictionary the message is
// positioned at; the message is left positioned after it.
std::optional<std::string> readStringResult(sd_bus_message* results, const char* key);

} // namespace lirra::platform
