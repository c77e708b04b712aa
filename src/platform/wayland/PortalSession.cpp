/*
 * Talks to the desktop portal over the session bus. request subscribes to the Response signal of
 * the Request object the portal will create, makes the call, then pumps the bus itself until the
 * signal arrives or the limit passes. onResponse reaches the caller's Answer through a Waiting
 * record on request's stack. It stores the code and keeps a reference to the message, which
 * readStringResult later reads. Errors along the way land in lastError_. PortalSession and Answer
 * are move-only owners of the bus and the message.
 */
#include "platform/wayland/PortalSession.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace lirra::platform {

namespace {

struct Waiting {
    bool answered = false;
    PortalSession::Answer* answer = nullptr;
};

int onResponse(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto* waiting = static_cast<Waiting*>(data);
    std::uint32_t code = 2;
    // A body that does not start with a uint32 leaves the request unanswered, so it runs into its
    // time limit.
    if (sd_bus_message_read(message, "u", &code) < 0)
        return 0;
    waiting->answer->response = static_cast<PortalSession::Response>(code);
    // The extra reference keeps the message readable after the handler returns, positioned at the
    // results dictionary after the code; the Answer's destructor drops it.
    waiting->answer->results = sd_bus_message_ref(message);
    waiting->answered = true;
    return 0;
}

std::string describeError(const sd_bus_error& error, int code)
{
    if (sd_bus_error_is_set(&error))
        return std::string(error.name) + ": " + (error.message ? error.message : "");
    // sd-bus returns negative errno values, so the code is negated for strerror: -ENOENT gives the
    // text for ENOENT.
    return std::strerror(-code);
}

} // namespace

PortalSession::Answer::Answer(Answer&& other) noexcept : response(other.response), results(other.results)
{
    other.results = nullptr;
}

PortalSession::Answer& PortalSession::Answer::operator=(Answer&& other) noexcept
{
    std::swap(response, other.response);
    std::swap(results, other.results);
    return *this;
}

PortalSession::Answer::~Answer()
{
    if (results)
        sd_bus_message_unref(results);
}

std::optional<PortalSession> PortalSession::open()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return std::nullopt;
    return PortalSession(bus);
}

PortalSession::PortalSession(PortalSession&& other) noexcept
    : bus_(other.bus_), counter_(other.counter_), lastError_(std::move(other.lastError_))
{
    other.bus_ = nullptr;
}

PortalSession& PortalSession::operator=(PortalSession&& other) noexcept
{
    std::swap(bus_, other.bus_);
    std::swap(counter_, other.counter_);
    std::swap(lastError_, other.lastError_);
    return *this;
}

PortalSession::~PortalSession()
{
    if (bus_)
        sd_bus_flush_close_unref(bus_);
}

std::string PortalSession::token()
{
    // The counter makes tokens unique within the process and the pid across processes: pid 4242
    // with counter 2 gives lirra4242_3.
    return "lirra" + std::to_string(::getpid()) + "_" + std::to_string(++counter_);
}

std::string PortalSession::requestPath(const std::string& token) const
{
    // The sender's unique name without its colon and with underscores for dots.
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus_, &unique);
    // Skipping the first character drops the colon, so :1.42 becomes 1_42 and the path ends in
    // /request/1_42/ followed by the token.
    std::string sender = unique ? unique + 1 : "";
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(objectPath) + "/request/" + sender + "/" + token;
}

std::optional<unsigned> PortalSession::version(const char* interface)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t value = 0;
    // Reads the portal's version property of `interface`; a failed read, as for an interface the
    // portal lacks, is recorded and gives nothing.
    const int result = sd_bus_get_property_trivial(bus_, service, objectPath, interface, "version", &error, 'u', &value);
    if (result < 0)
        lastError_ = describeError(error, result);
    sd_bus_error_free(&error);
    return result < 0 ? std::nullopt : std::optional<unsigned>(value);
}

void PortalSession::registerApplication(const std::string& applicationId)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The options dictionary is empty; the result and any error are discarded.
    sd_bus_call_method(bus_, service, objectPath, "org.freedesktop.host.portal.Registry", "Register", &error, nullptr,
                       "sa{sv}", applicationId.c_str(), 0);
    sd_bus_error_free(&error);
}

std::optional<PortalSession::Answer> PortalSession::request(const char* interface, const char* method,
                                                            const ArgumentWriter& arguments, std::chrono::milliseconds limit)
{
    const std::string handleToken = token();
    Answer answer;
    Waiting waiting { .answered = false, .answer = &answer };
    // Subscribed before the call, so a quick answer cannot be missed.
    sd_bus_slot* slot = nullptr;
    int result = sd_bus_match_signal(bus_, &slot, service, requestPath(handleToken).c_str(), "org.freedesktop.portal.Request",
                                     "Response", &onResponse, &waiting);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Each step runs only if the earlier ones succeeded, and the first failure's text lands in
    // lastError_.
    if (result >= 0)
        result = sd_bus_message_new_method_call(bus_, &call, service, objectPath, interface, method);
    if (result >= 0)
        result = arguments(call, handleToken);
    if (result >= 0)
        result = sd_bus_call(bus_, call, 0, &error, &reply);
    if (result < 0)
        lastError_ = std::string(method) + " failed: " + describeError(error, result);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // sd_bus_process dispatches one message, possibly the Response. When it returns 0 nothing is
    // queued, so the thread waits for input for at most the microseconds left.
    while (result >= 0 && !waiting.answered) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            lastError_ = std::string(method) + " got no answer in time";
            break;
        }
        result = sd_bus_process(bus_, nullptr);
        if (result == 0)
            result = sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
        if (result < 0)
            lastError_ = std::string(method) + ": the session bus failed: " + std::strerror(-result);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    // Releasing the slot removes the match, so onResponse can no longer reach waiting once request
    // returns.
    sd_bus_slot_unref(slot);
    if (!waiting.answered)
        return std::nullopt;
    return answer;
}

// Walks every entry and keeps the last match of type s or o. Other entries are skipped whole so
// the next one can be entered. Nothing is returned when the message is not at an a{sv}.
std::optional<std::string> readStringResult(sd_bus_message* results, const char* key)
{
    std::optional<std::string> found;
    if (sd_bus_message_enter_container(results, 'a', "{sv}") < 0)
        return std::nullopt;
    while (sd_bus_message_enter_container(results, 'e', "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(results, "s", &name);
        const bool wanted = name && std::strcmp(name, key) == 0;
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(results, &type, &contents);
        const char* value = nullptr;
        if (wanted && contents && (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0)
            && sd_bus_message_read(results, "v", contents, &value) >= 0 && value)
            found = value;
        else
            sd_bus_message_skip(results, "v");
        sd_bus_message_exit_container(results);
    }
    sd_bus_message_exit_container(results);
    return found;
}

} // namespace lirra::platform
