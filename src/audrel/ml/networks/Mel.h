#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

namespace audrel::ml {

// The `audrel.mel` preprocessor: log-mel features of one waveform, normalised per mel channel
// over the valid frames. Plain C++ with a real-input FFT; no graph.
//
// Samples at or past "audio_length" count as zeros, before and after pre-emphasis, in both
// recipes: the caller's padding is not audio, so whatever it holds never reaches a feature.
// The STFT edge padding (reflect or zeros) is applied at the edges of the whole [1, L] window.
// Frames run on the calling thread: 15 s take a few milliseconds, next to seconds of encoder.
class MelNetwork final : public Model {
public:
    static constexpr const char* architectureName = "audrel.mel";

    explicit MelNetwork(const GgufFile& file);
    ~MelNetwork() override;

    std::string architecture() const override { return architectureName; }
    const std::vector<std::string>& inputNames() const override;
    const std::vector<std::string>& outputNames() const override;
    NamedTensors predict(const NamedTensors& inputs, const PredictionOptions& options = {}) const override;

    // Frames of the "mel" output for L samples, and how many of them hold audio.
    std::int64_t frameCount(std::int64_t samples) const { return 1 + samples / hop_; }
    std::int64_t validFrameCount(std::int64_t validSamples) const
    {
        return validSamples / hop_ + (lengthIncludesLastFrame_ ? 1 : 0);
    }

private:
    struct Workspace;
    // One non-zero stretch of a mel filter: fb[row][first .. first + weights.size()).
    struct Filter {
        int first = 0;
        std::vector<float> weights;
    };

    std::unique_ptr<Workspace> acquireWorkspace() const;
    void releaseWorkspace(std::unique_ptr<Workspace> workspace) const;
    void fillPaddedSignal(const Tensor& audio, std::int64_t validSamples, std::vector<float>& padded) const;

    int nFft_ = 0;
    int winLength_ = 0;
    int hop_ = 0;
    int nMels_ = 0;
    float preemphasis_ = 0;
    float logGuard_ = 0;
    float stdEpsilon_ = 0;
    bool reflectPadding_ = true;
    bool lengthIncludesLastFrame_ = true;
    std::vector<float> window_; // win_length samples, placed at (n_fft - win_length) / 2
    std::vector<Filter> filters_;

    // Scratch reused across predictions (one per prediction running at a time).
    mutable std::mutex poolMutex_;
    mutable std::vector<std::unique_ptr<Workspace>> pool_;
};

// `audrel.mel`: the preprocessor, from its opened network file.
std::shared_ptr<Model> openMelNetwork(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration);

} // namespace audrel::ml
