/*
 * Tests the three stages MicrophoneInput applies to PulseAudio sources. device maps a Source's
 * properties to a Device: its transport, whether it is an input and whether it is alive. select
 * picks one Device by a fixed preference order and reports the Rule that decided. inventory reads
 * the devices and the default input from a live server. The parameterized tables give one row per
 * mapping or selection branch, and the server tests run the same path end to end.
 */
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/audio/MicrophoneInput.h"
#include "platform/audio/MicrophoneRecorderError.h"
#include "platform/audio/PulseConnection.h"

using namespace lirra::platform;
using lirra::testing::PipeSource;
using lirra::testing::PulseServer;
using Device = MicrophoneInput::Device;
using Rule = MicrophoneInput::Rule;
using Source = MicrophoneInput::Source;
using Transport = MicrophoneInput::Transport;

namespace {

// What a source's properties make of it.
struct MappingCase {
    // Used as the gtest case name by the name generator, so it must be a valid identifier and
    // unique in the table.
    const char* name;
    Source source;
    Transport transport;
    bool hasInput;
    bool isAlive;
};

class MicrophoneInputMappingTest : public testing::TestWithParam<MappingCase> {};

TEST_P(MicrophoneInputMappingTest, ReadsTransportInputAndLivenessFromTheSource)
{
    const MappingCase& mapping = GetParam();
    const Device device = MicrophoneInput::device(mapping.source);
    // The id is always the source's name, even the empty one in the nameless row.
    EXPECT_EQ(device.id, mapping.source.name);
    EXPECT_EQ(device.transport, mapping.transport);
    EXPECT_EQ(device.hasInput, mapping.hasInput);
    EXPECT_EQ(device.isAlive, mapping.isAlive);
}

// Builds a live, non-monitor source on the given bus with a fixed name, so only bus, form factor
// and ports vary.
Source source(std::string bus, std::string formFactor = "", std::vector<std::string> ports = {})
{
    return { .name = "alsa_input.test", .description = "Test input", .isMonitor = false, .bus = std::move(bus),
        .formFactor = std::move(formFactor), .ports = std::move(ports), .activePortUnavailable = false, .unlinked = false };
}

// Copies base, applies one change and returns the copy, so a row can flip one flag. The
// captureless lambdas convert to this function pointer.
Source with(Source base, void (*change)(Source&))
{
    change(base);
    return base;
}

// A pci source counts as builtIn only when its form factor is internal or a port is the internal
// mic port; a jack-only pci card stays pci. Both firewire and ieee1394 map to firewire, and an
// empty or network bus is other. The last four rows cover liveness. A monitor is neither an input
// nor alive. An unavailable active port or an unlinked source is an input that is not alive. An
// empty name makes a source neither.
INSTANTIATE_TEST_SUITE_P(Sources, MicrophoneInputMappingTest,
    testing::Values(
        MappingCase { "internalFormFactor", source("pci", "internal"), Transport::builtIn, true, true },
        MappingCase { "laptopInternalMicPort", source("pci", "", { "analog-input-internal-mic", "analog-input-mic" }), Transport::builtIn, true, true },
        MappingCase { "onboardJackOnly", source("pci", "", { "analog-input-mic", "analog-input-linein" }), Transport::pci, true, true },
        MappingCase { "usb", source("usb", "headset"), Transport::usb, true, true },
        MappingCase { "bluetooth", source("bluetooth", "headset"), Transport::bluetooth, true, true },
        MappingCase { "firewire", source("firewire"), Transport::firewire, true, true },
        MappingCase { "ieee1394", source("ieee1394"), Transport::firewire, true, true },
        MappingCase { "thunderbolt", source("thunderbolt"), Transport::thunderbolt, true, true },
        MappingCase { "virtual", source(""), Transport::other, true, true },
        MappingCase { "network", source("network"), Transport::other, true, true },
        MappingCase { "monitor", with(source("pci"), [](Source& s) { s.isMonitor = true; }), Transport::pci, false, false },
        MappingCase { "jackUnplugged", with(source("pci"), [](Source& s) { s.activePortUnavailable = true; }), Transport::pci, true, false },
        MappingCase { "unlinked", with(source("usb"), [](Source& s) { s.unlinked = true; }), Transport::usb, true, false },
        MappingCase { "nameless", with(source("usb"), [](Source& s) { s.name.clear(); }), Transport::usb, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

// The choice among devices.
struct SelectionCase {
    const char* name;
    std::vector<Device> devices;
    // Absent when the server names no default; otherwise compared with device ids, and it may name
    // a dead or unlisted device.
    std::optional<std::string> defaultInput;
    MicrophoneInput::Selection expected;
};

// Uses id as both id and display name; by default the device is a live input.
Device device(std::string id, Transport transport, bool alive = true, bool hasInput = true)
{
    return { .id = id, .name = id, .transport = transport, .hasInput = hasInput, .isAlive = alive };
}

class MicrophoneInputSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(MicrophoneInputSelectionTest, ChoosesByThePreferenceOrder)
{
    const SelectionCase& selection = GetParam();
    EXPECT_EQ(MicrophoneInput::select(selection.devices, selection.defaultInput), selection.expected);
}

// The first live built-in input in list order wins. If built-in inputs exist but none is alive,
// nothing is chosen and there is no fallback. Next comes a live default, even a virtual one, and
// then the first live device whose transport is not other. Live devices that are all virtual give
// noPhysical, and no live device gives noCandidate. Devices without an input or with an empty id
// are skipped.
INSTANTIATE_TEST_SUITE_P(Devices, MicrophoneInputSelectionTest,
    testing::Values(
        SelectionCase { "builtInWinsOverTheDefault", { device("usb", Transport::usb), device("internal", Transport::builtIn) },
            "usb", { "internal", Rule::builtIn } },
        SelectionCase { "deadBuiltInChoosesNothing", { device("internal", Transport::builtIn, false), device("usb", Transport::usb) },
            "usb", { std::nullopt, Rule::builtInNotAlive } },
        SelectionCase { "firstLiveBuiltIn", { device("a", Transport::builtIn, false), device("b", Transport::builtIn) },
            std::nullopt, { "b", Rule::builtIn } },
        SelectionCase { "builtInMonitorIsNoInput", { device("monitor", Transport::builtIn, false, false), device("usb", Transport::usb) },
            std::nullopt, { "usb", Rule::firstPhysical } },
        SelectionCase { "liveVirtualDefault", { device("virtual", Transport::other), device("usb", Transport::usb) },
            "virtual", { "virtual", Rule::defaultInput } },
        SelectionCase { "firstPhysicalInListOrder",
            { device("virtual", Transport::other), device("bt", Transport::bluetooth), device("usb", Transport::usb) },
            std::nullopt, { "bt", Rule::firstPhysical } },
        SelectionCase { "deadDefault", { device("usb1", Transport::usb, false), device("pci", Transport::pci) },
            "usb1", { "pci", Rule::firstPhysical } },
        SelectionCase { "unknownDefault", { device("fw", Transport::firewire) }, "gone", { "fw", Rule::firstPhysical } },
        SelectionCase { "onlyVirtual", { device("virtual", Transport::other) }, std::nullopt, { std::nullopt, Rule::noPhysical } },
        SelectionCase { "nothingAlive", { device("usb", Transport::usb, false) }, "usb", { std::nullopt, Rule::noCandidate } },
        SelectionCase { "noDevices", {}, std::nullopt, { std::nullopt, Rule::noCandidate } },
        SelectionCase { "namelessIgnored", { device("", Transport::builtIn), device("tb", Transport::thunderbolt) },
            std::nullopt, { "tb", Rule::firstPhysical } }),
    [](const auto& info) { return std::string(info.param.name); });

// The same rule over the sources a real server offers.
class MicrophoneInputServerTest : public testing::Test {
protected:
    // Opens a fresh connection on each call, so each inventory shows the server's state at that
    // moment. The lock covers both the ready wait and the read. A connection that is not ready in
    // five seconds fails the test, but the read is still attempted.
    MicrophoneInput::Inventory inventory()
    {
        PulseConnection connection("test");
        PulseConnection::Lock lock(connection);
        EXPECT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
        return MicrophoneInput::inventory(connection);
    }

    std::optional<Device> find(const MicrophoneInput::Inventory& inventory, const std::string& id)
    {
        // Returns a copy of the first device with that id, or nullopt.
        const auto found = std::find_if(inventory.devices.begin(), inventory.devices.end(), [&](const Device& d) { return d.id == id; });
        return found == inventory.devices.end() ? std::nullopt : std::optional<Device>(*found);
    }

    // Started anew for each test; the test bodies and inventory() both talk to it.
    PulseServer server;
};

TEST_F(MicrophoneInputServerTest, EnumeratesSourcesWithTheirTransportsAndSkipsMonitors)
{
    // The extra property sets device.bus or device.form_factor on the pipe source, which device()
    // reads for the transport.
    PipeSource headset(server, "headset", 16000, "device.bus=usb");
    PipeSource laptop(server, "laptop", 16000, "device.form_factor=internal");
    PipeSource virtualInput(server, "virtual", 16000);
    server.pactl({ "set-default-source", "headset" });

    MicrophoneInput::Inventory sources = inventory();
    EXPECT_EQ(sources.defaultInput, "headset");
    EXPECT_EQ(find(sources, "headset")->transport, Transport::usb);
    EXPECT_EQ(find(sources, "laptop")->transport, Transport::builtIn);
    EXPECT_EQ(find(sources, "virtual")->transport, Transport::other);
    EXPECT_TRUE(find(sources, "virtual")->isAlive);
    // speakers.monitor comes from the test server itself; it is listed but is never an input.
    EXPECT_FALSE(find(sources, "speakers.monitor")->hasInput);
    // Headset is the default, but the live built-in laptop wins.
    EXPECT_EQ(MicrophoneInput::select(sources.devices, sources.defaultInput), (MicrophoneInput::Selection { "laptop", Rule::builtIn }));

    // Unplugging removes the laptop source. A dead built-in would stop selection at
    // builtInNotAlive, so reaching the default headset shows the source is gone.
    laptop.unplug();
    sources = inventory();
    EXPECT_EQ(MicrophoneInput::select(sources.devices, sources.defaultInput), (MicrophoneInput::Selection { "headset", Rule::defaultInput }));
}

TEST_F(MicrophoneInputServerTest, OnlyAMonitorMeansNoMicrophone)
{
    server.pactl({ "set-default-source", "speakers.monitor" });
    PulseConnection connection("test");
    PulseConnection::Lock lock(connection);
    ASSERT_TRUE(connection.waitUntilReady(std::chrono::seconds(5)));
    try {
        // preferredDevice throws MicrophoneRecorderError rather than returning an empty choice, so
        // reaching the next line means something was chosen.
        MicrophoneInput::preferredDevice(connection);
        FAIL() << "a monitor was chosen";
    } catch (const MicrophoneRecorderError& error) {
        EXPECT_EQ(error.reason(), MicrophoneRecorderError::Reason::inputUnavailable);
    }
}

} // namespace
