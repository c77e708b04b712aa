#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "app/PermissionAccess.h"
#include "app/RecordingIndicator.h"
#include "cleanup/CleanupModelStore.h"
#include "core/DictationContext.h"
#include "core/DictationDependencies.h"
#include "core/DictationState.h"
#include "core/RecordingSound.h"
#include "core/SpeechModel.h"
#include "platform/DictationActivityStore.h"
#include "platform/PreferencesStore.h"
#include "platform/DictationHotkey.h"
#include "updates/InformationDictionary.h"
#include "updates/UpdateCoordinator.h"

namespace lirra::app {

// Everything the coordinator takes from the platform. The application entry passes the real
// services; tests pass substitutes.
struct AppServices {
    // Where the session, the engines and the stores run.
    asio::any_io_executor executor;
    platform::PreferencesStore preferencesStore;
    platform::DictationActivityStore activityStore;
    std::shared_ptr<cleanup::CleanupModelStore> cleanupStore;
    std::shared_ptr<PermissionAccess> permissionAccess;
    // How often the microphone and desktop access are probed again, off the main thread.
    std::chrono::milliseconds readinessRefreshInterval { std::chrono::seconds(5) };
    std::shared_ptr<platform::DictationHotkey> hotkey;
    std::shared_ptr<RecordingIndicator> recordingIndicator;
    std::shared_ptr<TextInserting> inserter;
    // Plays a sound at once, stopping the one before; `none` only stops.
    std::function<void(RecordingSound)> playSound;
    // The application that has keyboard focus now (name and identifier, each when known).
    std::function<DictationContext()> frontmostApplication;
    // The microphone; its level callback may be called from any thread.
    std::function<std::shared_ptr<AudioRecording>(std::function<void(float)> onLevel)> makeRecorder;
    std::function<std::shared_ptr<SpeechRecognizing>(SpeechModel)> makeRecognizer;
    std::function<bool(SpeechModel)> modelFilesCached;
    // The running release's metadata (feed, key, version); empty for a build.
    updates::InformationDictionary updateInformation = updates::InformationDictionary::object();
    updates::UpdateEnvironment updateEnvironment;
};

} // namespace lirra::app
