/*
 * Implements the devices command. It probes microphone access, connects to the sound server and
 * lists its sources. MicrophoneInput::select then picks one as a dictation would. The command
 * prints a row per device, the access state, the selection rule's explanation and finally the
 * desktop summary. When listing fails, the failure message still reports the access state.
 */
#include "cli/DevicesCommand.h"

#include <chrono>

#include "cli/DesktopSummary.h"
#include "cli/ExitCode.h"
#include "core/Error.h"
#include "platform/audio/MicrophoneAccessProbe.h"
#include "platform/audio/MicrophoneInput.h"
#include "platform/audio/MicrophoneRecorderError.h"
#include "platform/audio/PulseConnection.h"

namespace lirra::cli {

namespace {

using platform::MicrophoneInput;

// How long inventory waits for the sound server connection to become ready.
constexpr std::chrono::seconds connectLimit { 5 };

MicrophoneInput::Inventory inventory()
{
    platform::PulseConnection connection("Lirra devices");
    platform::PulseConnection::Lock pulse(connection);
    // A connection not ready within connectLimit is reported as inputUnavailable, which runDevices
    // turns into a failure.
    if (!connection.waitUntilReady(connectLimit))
        throw platform::MicrophoneRecorderError(platform::MicrophoneRecorderError::Reason::inputUnavailable);
    return MicrophoneInput::inventory(connection);
}

void printDevice(std::FILE* out, const MicrophoneInput::Device& device, bool chosen, bool isDefault)
{
    // Each row holds "*" on the chosen device, then the id, transport and state padded to fixed
    // widths, the name, and "(default)" on the server's default input. A device without input
    // shows as "monitor" whether or not it is alive.
    std::fprintf(out, "%s %-40s %-11s %-9s %s%s\n", chosen ? "*" : " ", device.id.c_str(), std::string(rawValue(device.transport)).c_str(),
        !device.hasInput ? "monitor" : device.isAlive ? "live" : "not live", device.name.c_str(), isDefault ? " (default)" : "");
}

} // namespace

int runDevices(const std::vector<std::string>& words, std::FILE* out)
{
    if (!words.empty())
        throw CommandFailure(ExitCode::usage, "devices takes no arguments");
    // Access is probed before listing so that a listing failure can still report it.
    const std::string access(platform::MicrophoneAccessProbe::check().title());
    MicrophoneInput::Inventory sources;
    try {
        sources = inventory();
    } catch (const Error& error) {
        throw CommandFailure(ExitCode::failure, "microphone access: " + access + ". " + error.description());
    }
    // This is the same selection a recording uses, so the "*" and the closing sentence name the
    // source a dictation would record from.
    const MicrophoneInput::Selection selection = MicrophoneInput::select(sources.devices, sources.defaultInput);
    for (const MicrophoneInput::Device& device : sources.devices)
        printDevice(out, device, device.id == selection.device, device.id == sources.defaultInput);
    std::fprintf(out, "\nMicrophone access: %s\n", access.c_str());
    // With no selected device, the rule's explanation says why nothing would be recorded.
    if (selection.device)
        std::fprintf(out, "Lirra records from %s: %s.\n", selection.device->c_str(), std::string(explanation(selection.rule)).c_str());
    else
        std::fprintf(out, "Lirra has no input to record from: %s.\n", std::string(explanation(selection.rule)).c_str());
    std::fprintf(out, "\n");
    printDesktopSummary(out);
    return 0;
}

} // namespace lirra::cli
