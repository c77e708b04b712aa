#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "importer/NemoCheckpoint.h"

namespace lirra::importer {

// Geometry and recipe of a Parakeet checkpoint, read from its configuration and cross-checked
// against the state dict's shapes.
struct CheckpointInfo {
    int sampleRate = 0;
    int nFft = 0;
    int winLength = 0;
    int hopLength = 0;
    int featIn = 0;
    int layers = 0;
    int dModel = 0;
    int heads = 0;
    int dFf = 0;
    int convKernelSize = 0;
    int subsamplingChannels = 0;
    bool useBias = false;
    bool xscaling = false;
    int vocabSize = 0;
    int predHidden = 0;
    int predLayers = 0;
    int jointHidden = 0;
    std::vector<int> durations; // empty for an RNN-T model
    int contextLeft = -1;
    int contextRight = -1;
    std::string nemoVersion;
    double preemphasis = 0.97;
    double logGuard = 0;
    std::string stftPadMode;
    bool lengthIncludesLastFrame = false;
    bool subsamplingMasked = false;
    int maxSymbols = 10;
};

// Refuses, naming the setting, configurations the networks do not implement. `nemoVersion`
// overrides the configuration's (it selects the mel recipe); `warn` hears what was assumed.
CheckpointInfo describeCheckpoint(const nlohmann::ordered_json& config, const NemoCheckpoint& checkpoint,
    const std::optional<std::string>& nemoVersion, const std::function<void(const std::string&)>& warn);

} // namespace lirra::importer
