#include "audrel/asr/tdt/ChunkProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <exception>
#include <stdexcept>
#include <variant>
#include <limits>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/SequenceMatcher.h"
#include "audrel/shared/ASRConstants.h"
#include "audrel/shared/AudrelLogger.h"
#include "audrel/shared/Cancellation.h"

namespace audrel {

namespace {

constexpr int frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;

int floorToFrames(std::int64_t samples) { return static_cast<int>(samples / frameSamples * frameSamples); }

// True when every character is punctuation (P*) or a symbol (S*).
bool isPunctuationOrSymbolOnly(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 character = 0;
        U8_NEXT(bytes, offset, length, character);
        if (character < 0)
            return false;
        const auto mask = U_GET_GC_MASK(character);
        if ((mask & (U_GC_P_MASK | U_GC_S_MASK)) == 0)
            return false;
    }
    return true;
}

// Pieces that the two windows place this many frames apart or fewer are the same audio: both
// windows stamp an agreed piece with one frame (give or take the joint's jitter), while a word
// one window cut at its edge lands several frames away.
constexpr int matchToleranceFrames = 2;

// The word around position i: from the nearest splice-safe token at or before it up to the next
// one. A word at either end of its list may be cut by the window's edge.
struct WordSpan {
    int first = 0;
    int end = 0;
    bool cutStart = false;
    bool cutEnd = false;
};

WordSpan wordAround(const std::vector<TimedToken>& tokens, int i, const ChunkProcessor::SpliceSafeIds& safe)
{
    const auto isSafe = [&](int k) { return safe.contains(tokens[static_cast<std::size_t>(k)].token); };
    WordSpan word {i, i + 1, false, false};
    while (word.first > 0 && !isSafe(word.first))
        --word.first;
    while (word.end < static_cast<int>(tokens.size()) && !isSafe(word.end))
        ++word.end;
    word.cutStart = !isSafe(word.first);
    word.cutEnd = word.end == static_cast<int>(tokens.size());
    return word;
}

// Positions i of left and j of right hold the same piece of the same word: equal pieces around
// them as far as both words reach, at the same place in both words unless a window cut one of
// them. Pieces alike but inside different words ("▁F" of "February" and of "Frank") would
// align the windows on the wrong stretch of audio.
bool sameWordPiece(const std::vector<TimedToken>& left, int i, const std::vector<TimedToken>& right, int j,
    const ChunkProcessor::SpliceSafeIds& safe)
{
    const WordSpan a = wordAround(left, i, safe);
    const WordSpan b = wordAround(right, j, safe);
    if (i - a.first != j - b.first && !a.cutStart && !b.cutStart)
        return false;
    if (a.end - i != b.end - j && !a.cutEnd && !b.cutEnd)
        return false;
    const int before = std::min(i - a.first, j - b.first);
    const int after = std::min(a.end - i, b.end - j);
    for (int d = -before; d < after; ++d) {
        if (left[static_cast<std::size_t>(i + d)].token != right[static_cast<std::size_t>(j + d)].token)
            return false;
    }
    return true;
}

IndexedToken indexed(int index, const TimedToken& token)
{
    const double start = token.timestamp * frameSeconds;
    return IndexedToken {index, token, start, start + frameSeconds};
}

// A finished chunk task: its result or its failure.
using TaskOutcome = std::variant<TaskResult, std::exception_ptr>;
// Tasks report from their own threads: the channel must be safe across them.
using FinishedChannel = asio::experimental::concurrent_channel<void(asio::error_code, TaskOutcome)>;

// Runs one chunk task on its own strand and reports its outcome to the scheduler.
asio::awaitable<void> runAndReport(std::shared_ptr<ChunkWorker> worker, ChunkProcessor::PlannedChunk chunk,
    std::vector<float> samples, int workerIndex, int decoderLayers, std::optional<Language> language,
    std::stop_token cancellation, FinishedChannel& finished)
{
    // co_spawn starts a coroutine by dispatch, so a task (and the worker hop inside it) could
    // otherwise run inline in the scheduler's handler and hold the scheduler until it ends:
    // the chunks would run one after another. A post puts the task on a thread of its own.
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    TaskOutcome outcome;
    try {
        outcome = co_await ChunkProcessor::runChunkTask(
            *worker, std::move(chunk), std::move(samples), workerIndex, decoderLayers, language, cancellation);
    } catch (...) {
        outcome = std::current_exception();
    }
    co_await finished.async_send(asio::error_code {}, std::move(outcome), asio::use_awaitable);
}

// Stores a collected result by its chunk index and frees its worker; rethrows a failure.
void collect(TaskOutcome& outcome, std::vector<std::vector<TimedToken>>& results, std::deque<int>& available)
{
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*failure);
    TaskResult& result = std::get<TaskResult>(outcome);
    results.at(static_cast<std::size_t>(result.chunkIndex)) = std::move(result.tokens);
    available.push_back(result.workerIndex);
}

} // namespace

int ChunkProcessor::PlannedChunk::contextFrameAdjustment() const { return contextSamples / frameSamples; }

int ChunkProcessor::PlannedChunk::actualAudioFrames() const
{
    return static_cast<int>(ASRConstants::calculateEncoderFrames(sampleCount()));
}

int ChunkProcessor::PlannedChunk::globalFrameOffset() const { return readStart / frameSamples; }

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, ASRConfig config,
    double overlapSeconds, int melContextSamples, int noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource))
    , totalSamples_(sampleSource_ ? sampleSource_->sampleCount() : 0)
    , config_(std::move(config))
    , logger_(makeLogger("ChunkProcessor"))
    , overlapSeconds_(overlapSeconds)
    , melContextSamples_(melContextSamples)
    , noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames)
{
}

ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melChunkContext, bool modelIsV3) const
{
    const int context = melChunkContext ? melContextSamples_ : 0;
    Layout layout;
    layout.chunkSamples = floorToFrames(std::max(ASRConstants::maxModelSamples - ASRConstants::melHopSize - context,
        frameSamples));
    layout.overlapSamples = overlapSamples(layout.chunkSamples);
    layout.strideSamples = floorToFrames(std::max(layout.chunkSamples - layout.overlapSamples, frameSamples));
    layout.warmupPrefixSamples = (!melChunkContext && modelIsV3) ? noMelWarmupPrefixFrames_ * frameSamples : 0;
    return layout;
}

int ChunkProcessor::overlapSamples(int forChunkSamples) const
{
    const auto nominal = static_cast<std::int64_t>(overlapSeconds_ * ASRConstants::sampleRate);
    return floorToFrames(std::min<std::int64_t>(forChunkSamples / 2, nominal));
}

std::vector<int> ChunkProcessor::regularChunkStarts(int strideSamples) const
{
    std::vector<int> starts;
    if (strideSamples <= 0)
        return starts;
    for (std::int64_t start = 0; start < totalSamples_; start += strideSamples)
        starts.push_back(static_cast<int>(start));
    return starts;
}

std::vector<ChunkProcessor::PlannedChunk> ChunkProcessor::chunkPlan(bool modelIsV3) const
{
    const Layout layout = chunkLayout(config_.melChunkContext, modelIsV3);
    // Left context is the mel context of the layout: none when it is off, so that a chunk plus
    // its context never exceeds the model window.
    const int context = config_.melChunkContext ? melContextSamples_ : 0;
    const std::vector<int> starts = regularChunkStarts(layout.strideSamples);
    std::vector<PlannedChunk> plan;
    std::size_t next = 0;
    std::int64_t start = starts.empty() ? totalSamples_ : starts.front();
    while (start < totalSamples_) {
        ++next;
        const std::int64_t end = std::min<std::int64_t>(start + layout.chunkSamples, totalSamples_);
        if (start < end) {
            PlannedChunk chunk;
            chunk.chunkIndex = static_cast<int>(plan.size());
            chunk.start = static_cast<int>(start);
            chunk.contextSamples = plan.empty() ? 0 : static_cast<int>(std::min<std::int64_t>(context, start));
            chunk.readStart = chunk.start - chunk.contextSamples;
            chunk.end = static_cast<int>(end);
            chunk.isLast = start + layout.chunkSamples >= totalSamples_;
            if (!chunk.isLast)
                chunk.progressAfterScheduling = std::clamp(static_cast<double>(end) / static_cast<double>(totalSamples_), 0.0, 1.0);
            plan.push_back(chunk);
            if (chunk.isLast)
                break;
        }
        start = next < starts.size() ? starts[next] : start + layout.strideSamples;
    }
    return plan;
}

std::vector<float> ChunkProcessor::readChunk(const PlannedChunk& chunk) const
{
    std::vector<float> buffer(static_cast<std::size_t>(std::max(0, chunk.sampleCount())), 0.0f);
    if (!buffer.empty() && sampleSource_)
        sampleSource_->copySamples(buffer.data(), chunk.readStart, chunk.sampleCount());
    return buffer;
}

asio::awaitable<TaskResult> ChunkProcessor::runChunkTask(ChunkWorker& worker, PlannedChunk chunk,
    std::vector<float> samples, int workerIndex, int decoderLayers, std::optional<Language> language,
    std::stop_token cancellation)
{
    // A failed allocation fails this recognition instead of ending the process.
    std::optional<TdtDecoderState> state;
    try {
        state.emplace(decoderLayers);
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
    state->reset();
    TaskResult result {chunk.chunkIndex, {}, workerIndex};
    if (samples.empty())
        co_return result;

    ChunkInference inference;
    inference.originalLength = static_cast<int>(samples.size());
    samples.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);
    inference.samples = std::move(samples);
    inference.actualAudioFrames = chunk.actualAudioFrames();
    inference.contextFrameAdjustment = chunk.contextFrameAdjustment();
    inference.isLastChunk = chunk.isLast;
    inference.globalFrameOffset = chunk.globalFrameOffset();
    inference.language = language;
    inference.cancellation = cancellation;
    const TdtHypothesis hypothesis = co_await worker.executeChunkInference(std::move(inference), *state);
    result.tokens = timedTokens(hypothesis);
    co_return result;
}

asio::awaitable<std::vector<std::vector<TimedToken>>> ChunkProcessor::decodeChunks(
    std::vector<std::shared_ptr<ChunkWorker>> pool, asio::any_io_executor taskExecutor, int decoderLayers,
    std::optional<Language> language, ProgressHandler progressHandler, std::stop_token cancellation,
    bool modelIsV3) const
{
    // The scheduler runs one step at a time on a strand of its own; each task gets another.
    const auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(executor),
        schedule(std::move(pool), decoderLayers, language, std::move(progressHandler), cancellation, modelIsV3,
            std::move(taskExecutor)),
        asio::use_awaitable);
}

asio::awaitable<std::vector<std::vector<TimedToken>>> ChunkProcessor::schedule(
    std::vector<std::shared_ptr<ChunkWorker>> pool, int decoderLayers, std::optional<Language> language,
    ProgressHandler progressHandler, std::stop_token cancellation, bool modelIsV3,
    asio::any_io_executor taskExecutor) const
{
    if (pool.empty())
        throw std::invalid_argument("ChunkProcessor needs at least one worker");
    const auto executor = co_await asio::this_coro::executor;
    const std::vector<PlannedChunk> plan = chunkPlan(modelIsV3);
    std::vector<std::vector<TimedToken>> results(plan.size());
    std::deque<int> available;
    for (std::size_t i = 0; i < pool.size(); ++i)
        available.push_back(static_cast<int>(i));

    // Room for every task in flight, so that a finishing task never waits to report.
    FinishedChannel finished(executor, pool.size());
    std::stop_source stopTasks;
    const std::stop_callback forwardCancellation(cancellation, [&stopTasks] { stopTasks.request_stop(); });
    std::size_t inFlight = 0;
    std::exception_ptr failure;
    try {
        for (const PlannedChunk& chunk : plan) {
            throwIfCancelled(cancellation);
            std::vector<float> samples = readChunk(chunk);
            if (available.empty()) {
                TaskOutcome outcome = co_await finished.async_receive(asio::use_awaitable);
                --inFlight;
                collect(outcome, results, available);
            }
            const int workerIndex = available.front();
            available.pop_front();
            asio::co_spawn(asio::make_strand(taskExecutor),
                runAndReport(pool[static_cast<std::size_t>(workerIndex)], chunk, std::move(samples), workerIndex,
                    decoderLayers, language, stopTasks.get_token(), finished),
                asio::detached);
            ++inFlight;
            if (chunk.isLast)
                break;
            if (progressHandler && chunk.progressAfterScheduling)
                co_await progressHandler(*chunk.progressAfterScheduling);
        }
        while (inFlight > 0) {
            TaskOutcome outcome = co_await finished.async_receive(asio::use_awaitable);
            --inFlight;
            collect(outcome, results, available);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Every remaining task is stopped and awaited before the first failure is passed on.
        stopTasks.request_stop();
        while (inFlight > 0) {
            (void)co_await finished.async_receive(asio::use_awaitable);
            --inFlight;
        }
        std::rethrow_exception(failure);
    }
    co_return results;
}

std::vector<TimedToken> ChunkProcessor::timedTokens(const TdtHypothesis& hypothesis)
{
    const std::size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    const bool durationsKnown = hypothesis.tokenDurations.size() == count;
    std::vector<TimedToken> tokens;
    tokens.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        tokens.push_back(TimedToken {hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
            durationsKnown ? hypothesis.tokenDurations[i] : 0});
    }
    return tokens;
}

std::optional<ChunkProcessor::SpliceSafeIds> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary)
{
    if (vocabulary.empty())
        return std::nullopt;
    const std::string_view boundary = ASRConstants::sentencePieceWordBoundary;
    SpliceSafeIds safe;
    for (const auto& [id, text] : vocabulary) {
        if (text.empty())
            continue;
        if (text.starts_with(boundary) || text.front() == ' ' || isPunctuationOrSymbolOnly(text))
            safe.insert(id);
    }
    return safe;
}

std::optional<int> ChunkProcessor::wordInitialIndex(const std::vector<TimedToken>& in, int endingAt,
    const SpliceSafeIds& safeIds)
{
    for (int i = std::min(endingAt, static_cast<int>(in.size()) - 1); i >= 0; --i) {
        if (safeIds.contains(in[static_cast<std::size_t>(i)].token))
            return i;
    }
    return std::nullopt;
}

bool ChunkProcessor::popSeamWord(std::vector<TimedToken>& from, const SpliceSafeIds& safeIds)
{
    const std::size_t window = std::min<std::size_t>(from.size(), 12);
    for (std::size_t back = 1; back <= window; ++back) {
        const std::size_t position = from.size() - back;
        if (safeIds.contains(from[position].token)) {
            from.erase(from.begin() + static_cast<std::ptrdiff_t>(position), from.end());
            return true;
        }
    }
    return false;
}

std::vector<TimedToken> ChunkProcessor::mergeChunks(const std::vector<TimedToken>& left,
    const std::vector<TimedToken>& right, const std::optional<SpliceSafeIds>& safe) const
{
    if (left.empty())
        return right;
    if (right.empty())
        return left;

    // Times are compared in whole frames (seconds / 0.08), exactly: a token that ends where the
    // other chunk's first token starts must not be taken as overlapping by a rounding error.
    const double overlapFrames = overlapSeconds_ / frameSeconds;
    const int leftEnd = left.back().timestamp + 1;
    const int rightStart = right.front().timestamp;
    if (leftEnd <= rightStart) {
        std::vector<TimedToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].timestamp + 1 > rightStart - overlapFrames)
            overlapLeft.push_back(indexed(static_cast<int>(i), left[i]));
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (right[j].timestamp < leftEnd + overlapFrames)
            overlapRight.push_back(indexed(static_cast<int>(j), right[j]));
    }
    const double midpoint = (leftEnd + rightStart) / 2.0;
    const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        return a.token.token == b.token.token
            && std::abs(a.token.timestamp - b.token.timestamp) <= matchToleranceFrames
            && (!safe || sameWordPiece(left, a.index, right, b.index, *safe));
    };

    // Matching is tried even when a side holds a single overlap token: the midpoint split
    // loses or doubles such a token whenever the two chunks place it a frame apart.
    if (!overlapLeft.empty() && !overlapRight.empty()) {
        // Longest contiguous run of matching pairs. Among runs of equal length the one whose
        // tokens lie closest in time wins (then the first found): with a token repeated within
        // the tolerance, the first found may pair each token with its neighbour's twin.
        int bestLength = 0;
        int bestLeft = 0;
        int bestRight = 0;
        long bestDistance = std::numeric_limits<long>::max();
        for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
            for (std::size_t j = 0; j < overlapRight.size(); ++j) {
                int length = 0;
                long distance = 0;
                while (i + length < overlapLeft.size() && j + length < overlapRight.size()
                    && matches(overlapLeft[i + length], overlapRight[j + length])) {
                    distance += std::abs(overlapLeft[i + length].token.timestamp
                        - overlapRight[j + length].token.timestamp);
                    ++length;
                }
                if (length > bestLength || (length == bestLength && length > 0 && distance < bestDistance)) {
                    bestLength = length;
                    bestLeft = static_cast<int>(i);
                    bestRight = static_cast<int>(j);
                    bestDistance = distance;
                }
            }
        }
        if (bestLength > 0 && bestLength >= static_cast<int>(overlapLeft.size() / 2)) {
            std::vector<std::pair<int, int>> run;
            for (int m = 0; m < bestLength; ++m)
                run.emplace_back(bestLeft + m, bestRight + m);
            return mergeUsingMatches(run, overlapLeft, overlapRight, left, right, safe);
        }
        const auto common = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
        if (!common.empty())
            return mergeUsingMatches(common, overlapLeft, overlapRight, left, right, safe);
    }
    return midpointSplit(left, right, midpoint, safe);
}

std::vector<TimedToken> ChunkProcessor::midpointSplit(const std::vector<TimedToken>& left,
    const std::vector<TimedToken>& right, double midpointFrames, const std::optional<SpliceSafeIds>& safe) const
{
    const auto firstAtOrAfter = [midpointFrames](const std::vector<TimedToken>& tokens) {
        std::size_t index = 0;
        while (index < tokens.size() && tokens[index].timestamp < midpointFrames)
            ++index;
        return index;
    };
    std::size_t a = firstAtOrAfter(left);
    std::size_t b = firstAtOrAfter(right);
    if (safe) {
        // The word straddling the seam is completed from the left chunk, and its continuation
        // pieces at the start of the right part are skipped.
        const std::size_t cut = a;
        if (a > 0 && a < left.size()) {
            while (a < left.size() && !safe->contains(left[a].token))
                ++a;
        }
        while (b < right.size() && !safe->contains(right[b].token))
            ++b;
        // Unless the left completes it only after the right part has begun: kept with the right
        // part, the sort by frame would splice the two words into one.
        if (a > cut && b < right.size() && left[a - 1].timestamp >= right[b].timestamp)
            a = static_cast<std::size_t>(wordInitialIndex(left, static_cast<int>(cut), *safe).value_or(0));
    }
    std::vector<TimedToken> result(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(a));
    result.insert(result.end(), right.begin() + static_cast<std::ptrdiff_t>(b), right.end());
    return result;
}

void ChunkProcessor::appendBeforeFirstMatch(std::vector<TimedToken>& result, const std::vector<TimedToken>& left,
    const std::vector<TimedToken>& right, int firstLeft, int firstRight, const std::optional<SpliceSafeIds>& safe)
{
    const auto begin = [](const std::vector<TimedToken>& tokens, int index) {
        return tokens.begin() + static_cast<std::ptrdiff_t>(index);
    };
    if (!safe) {
        result.insert(result.end(), left.begin(), begin(left, firstLeft));
        return;
    }
    // Where the right chunk's audio begins, the left chunk's last words and the right chunk's
    // first ones are the same stretch of speech: the side that heard more words of it keeps
    // it, the left on a tie. A window often misses words just before its end.
    const auto isSafe = [&](const TimedToken& token) { return safe->contains(token.token); };
    const int overlapStart = right.front().timestamp - matchToleranceFrames;
    int keep = firstLeft;
    while (keep > 0 && left[static_cast<std::size_t>(keep - 1)].timestamp >= overlapStart)
        --keep;
    const auto from = std::find_if(right.begin(), begin(right, firstRight), isSafe);
    const auto leftWords = std::count_if(begin(left, keep), begin(left, firstLeft), isSafe);
    // A word that begins at the right chunk's very first token may be one its window cut.
    const auto rightWords = std::count_if(from, begin(right, firstRight), isSafe) - (from == right.begin() ? 1 : 0);
    if (rightWords > leftWords) {
        result.insert(result.end(), left.begin(), begin(left, keep));
        result.insert(result.end(), from, begin(right, firstRight));
    } else {
        result.insert(result.end(), left.begin(), begin(left, firstLeft));
    }
}

std::vector<TimedToken> ChunkProcessor::mergeUsingMatches(const std::vector<std::pair<int, int>>& matchPairs,
    const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
    const std::vector<TimedToken>& left, const std::vector<TimedToken>& right,
    const std::optional<SpliceSafeIds>& safe) const
{
    if (matchPairs.empty())
        return left;
    const auto leftIndex = [&](std::size_t i) { return overlapLeft[static_cast<std::size_t>(matchPairs[i].first)].index; };
    const auto rightIndex = [&](std::size_t i) {
        return overlapRight[static_cast<std::size_t>(matchPairs[i].second)].index;
    };
    const auto append = [](std::vector<TimedToken>& to, const std::vector<TimedToken>& from, int begin, int end) {
        begin = std::max(begin, 0);
        end = std::min(end, static_cast<int>(from.size()));
        if (begin < end)
            to.insert(to.end(), from.begin() + begin, from.begin() + end);
    };

    std::vector<TimedToken> result;
    appendBeforeFirstMatch(result, left, right, leftIndex(0), rightIndex(0), safe);
    for (std::size_t i = 0; i < matchPairs.size(); ++i) {
        result.push_back(left[static_cast<std::size_t>(leftIndex(i))]);
        if (i + 1 == matchPairs.size())
            break;
        // Between two matches, whichever side heard more tokens; the left on a tie.
        const int leftGap = std::max(0, leftIndex(i + 1) - leftIndex(i) - 1);
        const int rightGap = std::max(0, rightIndex(i + 1) - rightIndex(i) - 1);
        if (rightGap > leftGap)
            append(result, right, rightIndex(i) + 1, rightIndex(i + 1));
        else
            append(result, left, leftIndex(i) + 1, leftIndex(i + 1));
    }

    const int lastLeft = leftIndex(matchPairs.size() - 1);
    const int lastRight = rightIndex(matchPairs.size() - 1);
    const int rightCount = static_cast<int>(right.size());
    const int leftCount = static_cast<int>(left.size());
    const int p = lastRight + 1;
    if (p >= rightCount) {
        // The right chunk has nothing after the last match: what the left chunk heard after it
        // is kept rather than lost.
        append(result, left, lastLeft + 1, leftCount);
        return result;
    }
    if (!safe || safe->contains(right[static_cast<std::size_t>(p)].token)) {
        // Nor when the right chunk heard nothing until after the left chunk's last token.
        if (right[static_cast<std::size_t>(p)].timestamp > left.back().timestamp)
            append(result, left, lastLeft + 1, leftCount);
        append(result, right, p, rightCount);
        return result;
    }

    // The seam falls inside a word.
    if (const auto w = wordInitialIndex(right, lastRight, *safe); w && popSeamWord(result, *safe)) {
        append(result, right, *w, rightCount); // the seam word whole from the right chunk
        return result;
    }
    if (lastLeft + 1 >= leftCount) {
        // The left chunk ends inside the word: only the right chunk can complete it.
        append(result, right, p, rightCount);
        return result;
    }
    int q = lastLeft + 1;
    while (q < leftCount && !safe->contains(left[static_cast<std::size_t>(q)].token))
        result.push_back(left[static_cast<std::size_t>(q++)]);
    int r = p;
    while (r < rightCount && !safe->contains(right[static_cast<std::size_t>(r)].token))
        ++r;
    append(result, right, r, rightCount);
    return result;
}

std::vector<TimedToken> ChunkProcessor::mergeAll(const std::vector<std::vector<TimedToken>>& chunkTokens,
    const std::optional<SpliceSafeIds>& safe) const
{
    std::vector<TimedToken> merged;
    for (std::size_t i = 0; i < chunkTokens.size(); ++i)
        merged = i == 0 ? chunkTokens[i] : mergeChunks(merged, chunkTokens[i], safe);
    std::stable_sort(merged.begin(), merged.end(),
        [](const TimedToken& a, const TimedToken& b) { return a.timestamp < b.timestamp; });
    return merged;
}

} // namespace audrel
