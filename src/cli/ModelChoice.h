#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/thread_pool.hpp>

#include "cli/CommandLine.h"
#include "core/SpeechModel.h"
#include "speech/ParakeetRecognizer.h"

namespace lirra::cli {

// Which speech model a command runs: --model NAME (unified, parakeetV2, parakeetV3), or
// --model-folder DIR for a folder of networks used in place, or else the model chosen in
// Lirra's settings.
struct ModelChoice {
    std::optional<SpeechModel> model;
    std::optional<std::filesystem::path> folder;
    bool offline = false; // --offline: a model not on disk is an error

    static constexpr const char* modelOption = "model";
    static constexpr const char* folderOption = "model-folder";
    static constexpr const char* offlineFlag = "offline";

    // Fails with usage (both options) or unknownModel.
    static ModelChoice from(const CommandLine& line);
    static SpeechModel modelNamed(const std::string& name);

    // What progress lines call it: the model's raw value or the folder's name.
    std::string subject() const;

    // A recognizer for the choice, not yet prepared. A folder that holds no model, or a model
    // not on disk in offline mode, is a modelUnavailable CommandFailure.
    std::shared_ptr<speech::ParakeetRecognizer> recognizer(asio::thread_pool& pool) const;

    // A recognizer for the choice, prepared, with its progress drawn on `err` (a bar when `err`
    // is a terminal). A preparation failure is a modelUnavailable CommandFailure.
    std::shared_ptr<speech::ParakeetRecognizer> prepare(asio::thread_pool& pool, std::FILE* err) const;
};

} // namespace lirra::cli
