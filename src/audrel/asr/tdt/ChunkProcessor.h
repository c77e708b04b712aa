#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "audrel/asr/ASRConfig.h"
#include "audrel/asr/Vocabulary.h"
#include "audrel/asr/tdt/AudioSampleSource.h"
#include "audrel/asr/tdt/ChunkWorker.h"
#include "audrel/asr/tdt/TimedToken.h"
#include "audrel/asr/tdt/decoder/TdtHypothesis.h"
#include "log/Logger.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace audrel {

// Recognizes recordings longer than one model window: overlapping windows of just under 15 s,
// decoded separately and stitched into one token list.
class ChunkProcessor {
public:
    using SpliceSafeIds = std::unordered_set<int>;
    // Receives the share of the recording scheduled so far, in [0, 1].
    using ProgressHandler = std::function<asio::awaitable<void>(double)>;

    struct Layout {
        int chunkSamples = 0;
        int overlapSamples = 0;
        int strideSamples = 0;
        int warmupPrefixSamples = 0;
        bool operator==(const Layout&) const = default;
    };

    // One scheduled chunk and the inference parameters of its task.
    struct PlannedChunk {
        int chunkIndex = 0;
        int start = 0;          // s: first sample of the chunk's own audio
        int contextSamples = 0; // left context read before s
        int readStart = 0;      // s - context
        int end = 0;            // one past the last sample read
        bool isLast = false;
        std::optional<double> progressAfterScheduling; // absent for the last chunk

        int sampleCount() const { return end - readStart; }
        int contextFrameAdjustment() const;
        // Frames that hold audio in the window (context frame included): ceil(n / 1280).
        int actualAudioFrames() const;
        // Global frame of the window's frame 0: the window starts at readStart.
        int globalFrameOffset() const;

        bool operator==(const PlannedChunk&) const = default;
    };

    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, ASRConfig config,
        double overlapSeconds = 2.0, int melContextSamples = 1280, int noMelWarmupPrefixFrames = 0);

    // `modelIsV3`: the loaded set is the multilingual v3 model (warm-up prefix without mel context).
    Layout chunkLayout(bool melChunkContext, bool modelIsV3) const;
    int overlapSamples(int forChunkSamples) const;
    std::vector<int> regularChunkStarts(int strideSamples) const;
    // The schedule: regular starts, stopping after the first chunk that reaches the end.
    std::vector<PlannedChunk> chunkPlan(bool modelIsV3 = true) const;
    // The samples [readStart, end) of a planned chunk.
    std::vector<float> readChunk(const PlannedChunk& chunk) const;

    // Decodes every chunk of the plan, at most one per worker of `pool` at a time, and returns
    // the token lists in schedule order whatever the completion order. The tasks run on strands
    // of `taskExecutor`, which must not be a strand itself (the process-wide pool): on a strand
    // they would run one after another. The first failure (or the caller's cancellation, as
    // asio::error::operation_aborted) stops the other tasks, waits for them and is passed on.
    asio::awaitable<std::vector<std::vector<TimedToken>>> decodeChunks(std::vector<std::shared_ptr<ChunkWorker>> pool,
        asio::any_io_executor taskExecutor, int decoderLayers, std::optional<Language> language, ProgressHandler progressHandler,
        std::stop_token cancellation, bool modelIsV3 = true) const;

    // One chunk task: a fresh state, the padded window through the worker, the timed tokens.
    static asio::awaitable<TaskResult> runChunkTask(ChunkWorker& worker, PlannedChunk chunk, std::vector<float> samples,
        int workerIndex, int decoderLayers, std::optional<Language> language, std::stop_token cancellation);

    // A chunk task's hypothesis as timed tokens; the token, timestamp and confidence lists must
    // agree in length, a duration list of another length becomes zeros.
    static std::vector<TimedToken> timedTokens(const TdtHypothesis& hypothesis);

    // Every id whose text is non-empty and begins with "▁" or a space, or consists only of
    // punctuation and symbol characters; absent for an empty vocabulary.
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);

    // Stitches two consecutive token lists (left: everything merged so far).
    std::vector<TimedToken> mergeChunks(const std::vector<TimedToken>& left, const std::vector<TimedToken>& right,
        const std::optional<SpliceSafeIds>& spliceSafeTokenIds) const;

    std::vector<TimedToken> mergeUsingMatches(const std::vector<std::pair<int, int>>& matches,
        const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
        const std::vector<TimedToken>& left, const std::vector<TimedToken>& right,
        const std::optional<SpliceSafeIds>& spliceSafeTokenIds) const;

    // The chunk results in schedule order, folded left to right and stably sorted by timestamp.
    std::vector<TimedToken> mergeAll(const std::vector<std::vector<TimedToken>>& chunkTokens,
        const std::optional<SpliceSafeIds>& spliceSafeTokenIds) const;

    // The nearest splice-safe position at or before `endingAt`.
    static std::optional<int> wordInitialIndex(const std::vector<TimedToken>& in, int endingAt,
        const SpliceSafeIds& safeIds);
    // Removes the last word (from the last splice-safe token among the final 12) from `from`.
    static bool popSeamWord(std::vector<TimedToken>& from, const SpliceSafeIds& safeIds);

    std::int64_t totalSamples() const { return totalSamples_; }
    double overlapSeconds() const { return overlapSeconds_; }
    int melContextSamples() const { return melContextSamples_; }
    const ASRConfig& config() const { return config_; }

private:
    asio::awaitable<std::vector<std::vector<TimedToken>>> schedule(std::vector<std::shared_ptr<ChunkWorker>> pool,
        int decoderLayers, std::optional<Language> language, ProgressHandler progressHandler,
        std::stop_token cancellation, bool modelIsV3, asio::any_io_executor taskExecutor) const;

    // The merged tokens up to the first match: the left chunk's, or from where the right chunk's
    // audio begins the right chunk's when it heard more words there.
    static void appendBeforeFirstMatch(std::vector<TimedToken>& result, const std::vector<TimedToken>& left,
        const std::vector<TimedToken>& right, int firstLeft, int firstRight, const std::optional<SpliceSafeIds>& safe);

    std::vector<TimedToken> midpointSplit(const std::vector<TimedToken>& left, const std::vector<TimedToken>& right,
        double midpointFrames, const std::optional<SpliceSafeIds>& spliceSafeTokenIds) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    std::int64_t totalSamples_ = 0;
    ASRConfig config_;
    lirra::log::Logger logger_;
    double overlapSeconds_;
    int melContextSamples_;
    int noMelWarmupPrefixFrames_;
};

} // namespace audrel
