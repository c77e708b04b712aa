#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirra::platform {

class PulseConnection;

// The sound server's sources and the choice of the one to record from.
class MicrophoneInput {
public:
    // How a source reaches the computer. The physical transports are usb to thunderbolt.
    enum class Transport { other, builtIn, usb, bluetooth, pci, firewire, thunderbolt };

    // What the server tells about one source.
    struct Source {
        std::string name;
        std::string description;
        bool isMonitor = false;
        std::string bus;        // device.bus
        std::string formFactor; // device.form_factor
        std::vector<std::string> ports;
        bool activePortUnavailable = false; // its jack reports nothing plugged in
        bool unlinked = false;              // being removed
    };

    // One source as the choice sees it; `id` is the server's persistent source name.
    struct Device {
        std::string id;
        std::string name;
        Transport transport = Transport::other;
        bool hasInput = false;
        bool isAlive = false;

        friend bool operator==(const Device&, const Device&) = default;
    };

    // Why a device was (or was not) chosen.
    enum class Rule { builtIn, builtInNotAlive, noCandidate, defaultInput, firstPhysical, noPhysical };

    struct Selection {
        std::optional<std::string> device;
        Rule rule;

        friend bool operator==(const Selection&, const Selection&) = default;
    };

    struct Inventory {
        std::vector<Device> devices;
        std::optional<std::string> defaultInput;
    };

    static Device device(const Source& source);
    // A built-in input always wins (alive or the choice fails); else the default input when it
    // is a live input; else the first live physical input, in list order.
    static Selection select(const std::vector<Device>& devices, const std::optional<std::string>& defaultInput);

    // With the connection ready and its lock held. Throws MicrophoneRecorderError
    // inputUnavailable when the server does not answer.
    static Inventory inventory(PulseConnection& connection);
    // Throws inputUnavailable when no device is chosen.
    static Device preferredDevice(PulseConnection& connection);
};

std::string_view rawValue(MicrophoneInput::Transport transport);
// One line for people: why the rule chose what it chose.
std::string_view explanation(MicrophoneInput::Rule rule);

} // namespace lirra::platform
