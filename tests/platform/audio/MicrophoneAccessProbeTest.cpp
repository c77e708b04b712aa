/*
 * Checks how MicrophoneAccessProbe::check classifies the PulseAudio server it reaches. A server
 * with a non-monitor source is authorized, a server with only monitors or no reachable server is
 * restricted, and a refused client is denied. Each test starts its own PulseServer, and
 * ScopedVariable redirects the client through PULSE_SERVER and PULSE_COOKIE.
 */
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/audio/MicrophoneAccessProbe.h"

using lirra::MicrophonePermissionState;
using lirra::platform::MicrophoneAccessProbe;
using lirra::testing::PipeSource;
using lirra::testing::PulseServer;
using lirra::testing::ScopedVariable;

namespace {

TEST(MicrophoneAccessProbeTest, AServerOfferingAnInputIsAuthorized)
{
    PulseServer server;
    PipeSource microphone(server, "mic", 16000);
    EXPECT_EQ(MicrophoneAccessProbe::check(), MicrophonePermissionState::authorized);
}

TEST(MicrophoneAccessProbeTest, AServerWithOnlyMonitorsIsRestricted)
{
    PulseServer server;
    // With no PipeSource the server still has its monitor source, so restricted means no source is
    // an input.
    EXPECT_EQ(MicrophoneAccessProbe::check(), MicrophonePermissionState::restricted);
}

TEST(MicrophoneAccessProbeTest, NoServerIsRestricted)
{
    const ScopedVariable nowhere("PULSE_SERVER", "unix:/nonexistent/lirra/native");
    EXPECT_EQ(MicrophoneAccessProbe::check(), MicrophonePermissionState::restricted);
}

TEST(MicrophoneAccessProbeTest, AServerThatRefusesUsIsDenied)
{
    PulseServer server;
    PipeSource microphone(server, "mic", 16000);
    const ScopedVariable guarded("PULSE_SERVER", server.guardedAddress());
    const ScopedVariable stranger("PULSE_COOKIE", (server.folder() / "stranger-cookie").string());
    // The cookie file is written after the variables are set but before check runs. The test
    // expects the guarded address to refuse this cookie, which yields denied.
    std::ofstream(server.folder() / "stranger-cookie") << std::string(256, 'x');
    EXPECT_EQ(MicrophoneAccessProbe::check(), MicrophonePermissionState::denied);
}

} // namespace
