/*
 * Collects the fixed rates, sizes and limits of the acoustic front end, with helpers that derive
 * sample and encoder-frame counts from them.
 */
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace audrel {

// Fixed values of the Parakeet acoustic front end.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    // 15 s x 16000 samples per second.
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    // melHopSize x encoderSubsampling, 160 x 8; at 16 kHz this is the 0.08 s below.
    static constexpr int samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr std::array<int, 3> punctuationTokens {7883, 7952, 7948};
    static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    static constexpr double highWERThreshold = 0.15;

    // The integer part of 0.3 x rate (4800 at 16 kHz).
    static constexpr int minimumRequiredSamples(int forSampleRate)
    {
        // Exact integer arithmetic: 0.3 has no exact binary form.
        return static_cast<int>(static_cast<std::int64_t>(forSampleRate) * 3 / 10);
    }

    // ceil(samples / 1280).
    static constexpr std::int64_t calculateEncoderFrames(std::int64_t from)
    {
        // Empty or negative input yields no frames.
        if (from <= 0)
            return 0;
        // A partial frame counts as a whole one: 1281 samples give 2 frames.
        return (from + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
    }

    // A linear scan over the three ids, usable in constant expressions.
    static constexpr bool isPunctuationToken(int token)
    {
        for (int id : punctuationTokens) {
            if (id == token)
                return true;
        }
        return false;
    }
};

} // namespace audrel
