/*
 * Reads the server's sources into Device records and picks the one to record from. inventory sends
 * two requests, the source list and then the server info, whose callbacks fill a shared Listing
 * and signal the connection. device() classifies each Source by monitor, built-in form factor or
 * ports, bus and liveness, and select() applies its rules in a fixed order. preferredDevice chains
 * the two and throws when nothing is chosen.
 */
#include "platform/audio/MicrophoneInput.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <pulse/introspect.h>

#include "platform/audio/MicrophoneRecorderError.h"
#include "platform/audio/PulseConnection.h"

namespace lirra::platform {

namespace {

using Transport = MicrophoneInput::Transport;

// Upper bound on each of the two requests inventory waits for.
constexpr std::chrono::seconds answerLimit { 5 };

// device.bus values, as udev and the Bluetooth modules name them.
constexpr std::array<std::pair<std::string_view, Transport>, 6> buses { {
    { "usb", Transport::usb },
    { "bluetooth", Transport::bluetooth },
    { "pci", Transport::pci },
    { "firewire", Transport::firewire },
    { "ieee1394", Transport::firewire },
    { "thunderbolt", Transport::thunderbolt },
} };

// builtIn is excluded, so the firstPhysical rule only ever considers usb through thunderbolt.
bool isPhysical(Transport transport)
{
    return transport != Transport::other && transport != Transport::builtIn;
}

// A microphone inside the computer: the card says so, or it offers the internal-microphone
// port (analog-input-internal-mic on laptops).
bool isBuiltIn(const MicrophoneInput::Source& source)
{
    return source.formFactor == "internal"
        || std::any_of(source.ports.begin(), source.ports.end(),
            [](const std::string& port) { return port.find("internal-mic") != std::string::npos; });
}

Transport transport(const MicrophoneInput::Source& source)
{
    // Built-in is decided first, so an internal microphone on a usb bus still counts as builtIn;
    // an unknown or empty bus falls to other.
    if (isBuiltIn(source))
        return Transport::builtIn;
    const auto* bus = std::find_if(buses.begin(), buses.end(), [&](const auto& entry) { return entry.first == source.bus; });
    return bus == buses.end() ? Transport::other : bus->second;
}

std::string property(const pa_proplist* properties, const char* key)
{
    const char* value = pa_proplist_gets(properties, key);
    // A missing property reads as empty, which matches no bus and no form factor.
    return value ? value : "";
}

MicrophoneInput::Source source(const pa_source_info& info)
{
    // Null name or description become empty strings, and unlinked also covers a source whose state
    // the server reports as invalid.
    MicrophoneInput::Source source {
        .name = info.name ? info.name : "",
        .description = info.description ? info.description : "",
        .isMonitor = info.monitor_of_sink != PA_INVALID_INDEX,
        .bus = property(info.proplist, "device.bus"),
        .formFactor = property(info.proplist, "device.form_factor"),
        .ports = {},
        .activePortUnavailable = info.active_port && info.active_port->available == PA_PORT_AVAILABLE_NO,
        .unlinked = info.state == PA_SOURCE_UNLINKED || info.state == PA_SOURCE_INVALID_STATE,
    };
    // Port names are kept for the internal-mic test in isBuiltIn.
    for (std::uint32_t i = 0; i < info.n_ports; ++i)
        source.ports.emplace_back(info.ports[i]->name);
    return source;
}

// State shared by both callbacks for the length of one inventory call; each callback signals the
// connection after it runs.
struct Listing {
    PulseConnection* connection;
    MicrophoneInput::Inventory inventory;
};

void addSource(pa_context*, const pa_source_info* info, int last, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    // The list callback runs once per source and a final time with last set, or negative on error
    // with info null; only real entries are kept, but every call signals.
    if (last == 0 && info)
        listing->inventory.devices.push_back(MicrophoneInput::device(source(*info)));
    listing->connection->signal();
}

void readServer(pa_context*, const pa_server_info* info, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    // With no default source, defaultInput stays empty.
    if (info && info->default_source_name)
        listing->inventory.defaultInput = info->default_source_name;
    listing->connection->signal();
}

} // namespace

MicrophoneInput::Device MicrophoneInput::device(const Source& source)
{
    // Monitors of outputs and nameless sources are never inputs; liveness also needs the source
    // not being removed and its active port not reporting unplugged.
    const bool hasInput = !source.isMonitor && !source.name.empty();
    return {
        .id = source.name,
        .name = source.description.empty() ? source.name : source.description,
        .transport = transport(source),
        .hasInput = hasInput,
        .isAlive = hasInput && !source.unlinked && !source.activePortUnavailable,
    };
}

// Example: an unplugged built-in microphone plus a live USB headset gives no device with
// builtInNotAlive, and the headset is not used.
MicrophoneInput::Selection MicrophoneInput::select(const std::vector<Device>& devices, const std::optional<std::string>& defaultInput)
{
    std::vector<const Device*> candidates;
    std::vector<const Device*> builtIn;
    for (const Device& device : devices) {
        // Sources without an id or without input are skipped entirely, for the built-in rule as
        // well.
        if (device.id.empty() || !device.hasInput)
            continue;
        if (device.isAlive)
            candidates.push_back(&device);
        // A built-in device enters this list whether alive or not, so its presence alone decides
        // the rule.
        if (device.transport == Transport::builtIn)
            builtIn.push_back(&device);
    }
    if (!builtIn.empty()) {
        const auto alive = std::find_if(builtIn.begin(), builtIn.end(), [](const Device* device) { return device->isAlive; });
        // The first alive built-in in list order wins.
        return alive == builtIn.end() ? Selection { std::nullopt, Rule::builtInNotAlive } : Selection { (*alive)->id, Rule::builtIn };
    }
    if (candidates.empty())
        return { std::nullopt, Rule::noCandidate };
    // The default input counts only when it is among the live candidates; a default that is a
    // monitor or unplugged falls through to the physical search.
    if (defaultInput && std::any_of(candidates.begin(), candidates.end(), [&](const Device* device) { return device->id == *defaultInput; }))
        return { *defaultInput, Rule::defaultInput };
    const auto physical = std::find_if(candidates.begin(), candidates.end(), [](const Device* device) { return isPhysical(device->transport); });
    // Example: only a live virtual source whose bus is other gives noPhysical, although a live
    // candidate exists.
    return physical == candidates.end() ? Selection { std::nullopt, Rule::noPhysical } : Selection { (*physical)->id, Rule::firstPhysical };
}

MicrophoneInput::Inventory MicrophoneInput::inventory(PulseConnection& connection)
{
    Listing listing { &connection, {} };
    // The server info is asked only after the source list was answered, through the short-circuit
    // of &&.
    const bool answered = connection.finish(pa_context_get_source_info_list(connection.context(), &addSource, &listing), answerLimit)
        && connection.finish(pa_context_get_server_info(connection.context(), &readServer, &listing), answerLimit);
    // A timeout or failure of either request yields no inventory at all, never a partial one.
    if (!answered)
        throw MicrophoneRecorderError(MicrophoneRecorderError::Reason::inputUnavailable);
    return std::move(listing.inventory);
}

MicrophoneInput::Device MicrophoneInput::preferredDevice(PulseConnection& connection)
{
    const Inventory inventory = MicrophoneInput::inventory(connection);
    const Selection selection = select(inventory.devices, inventory.defaultInput);
    const auto chosen = std::find_if(inventory.devices.begin(), inventory.devices.end(),
        [&](const Device& device) { return device.id == selection.device; });
    // Reached when select chose no device; a chosen id is always one of the listed devices, as
    // select takes it from them.
    if (chosen == inventory.devices.end())
        throw MicrophoneRecorderError(MicrophoneRecorderError::Reason::inputUnavailable);
    return *chosen;
}

// Display spelling of each transport; the trailing return covers values outside the enumeration.
std::string_view rawValue(MicrophoneInput::Transport transport)
{
    switch (transport) {
    case Transport::other: return "other";
    case Transport::builtIn: return "built-in";
    case Transport::usb: return "USB";
    case Transport::bluetooth: return "Bluetooth";
    case Transport::pci: return "PCI";
    case Transport::firewire: return "FireWire";
    case Transport::thunderbolt: return "Thunderbolt";
    }
    return "other";
}

// The sentences follow the order of the rules in select, so the two change together.
std::string_view explanation(MicrophoneInput::Rule rule)
{
    using Rule = MicrophoneInput::Rule;
    switch (rule) {
    case Rule::builtIn: return "the computer's built-in microphone is always used when there is one";
    case Rule::builtInNotAlive: return "the computer's built-in microphone is not available, and no other input is used in its place";
    case Rule::noCandidate: return "no live input device";
    case Rule::defaultInput: return "no built-in microphone: the default input is used";
    case Rule::firstPhysical: return "no built-in microphone and the default input is not a live input: the first live USB, Bluetooth, PCI, FireWire or Thunderbolt input is used";
    case Rule::noPhysical: return "no built-in microphone, the default input is not a live input, and no live USB, Bluetooth, PCI, FireWire or Thunderbolt input";
    }
    return "";
}

} // namespace lirra::platform
