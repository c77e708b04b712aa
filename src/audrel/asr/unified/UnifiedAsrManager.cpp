/*
 * Transcribes whole recordings with four networks and a vocabulary loaded from one folder. The
 * audio is cut into windows by layout_; each window passes through the preprocessor (mel), the
 * encoder and the RNN-T decoder, and the timed tokens of overlapping windows are merged, sorted
 * and decoded to text. Every public method posts its work onto strand_, so loading, transcription
 * and the streaming buffer are never touched concurrently, and each call keeps the manager alive
 * through shared_from_this. Loading must finish before transcription, or the call fails as not
 * initialized. The streaming methods only collect audio, and finish transcribes the whole buffer
 * at once.
 */
#include "audrel/asr/unified/UnifiedAsrManager.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "audrel/asr/ASRConfig.h"
#include "audrel/asr/ASRError.h"
#include "audrel/asr/tdt/AudioSampleSource.h"
#include "audrel/asr/tdt/ChunkProcessor.h"
#include "audrel/asr/unified/TensorScalars.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ModelNames.h"
#include "audrel/shared/CancellableOperation.h"
#include "audrel/shared/Cancellation.h"

namespace audrel {

namespace {

constexpr double mergeOverlapSeconds = 2.0;
constexpr int mergeMelContextSamples = 1280;
constexpr const char* offlineVariant = "offline";

// The preprocessor, decoder and joint network always use this CPU-only configuration, whatever
// configuration the caller passed.
ml::ModelConfiguration cpuOnlyConfiguration()
{
    ml::ModelConfiguration configuration;
    configuration.computeUnits = ml::ComputeUnits::cpuOnly;
    return configuration;
}

// Used when make receives no configuration; the encoder is opened with it, possibly adjusted by
// encoderConfiguration.
ml::ModelConfiguration defaultEngineConfiguration()
{
    ml::ModelConfiguration configuration;
    configuration.computeUnits = ml::ComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

// The default ModelOpener; the architecture is chosen from the file name.
std::shared_ptr<const ml::Model> openNetwork(const std::filesystem::path& path, const ml::ModelConfiguration& configuration)
{
    return ml::openModel(path, configuration, ModelNames::networkArchitecture(path.filename().string()));
}

// A missing output yields a default Tensor, so callers detect it through isValid.
ml::Tensor outputArray(const ml::NamedTensors& outputs, const char* name)
{
    const auto found = outputs.find(name);
    return found == outputs.end() ? ml::Tensor() : found->second;
}

// Runs synchronous work of a manager as a coroutine on its strand, keeping the manager alive.
template <typename Manager, typename Work>
asio::awaitable<std::string> runWork(std::shared_ptr<Manager> self, Work work, std::stop_token cancellation)
{
    co_return work(*self, cancellation);
}

// Integer division rounds down. Example: sample 3000 with frameSamples 640 gives frame 4; frames
// beyond int range throw.
int frameIndex(std::int64_t sample, int frameSamples)
{
    const std::int64_t frame = sample / frameSamples;
    if (frame > std::numeric_limits<int>::max())
        throw std::overflow_error("Encoder frame out of range");
    return static_cast<int>(frame);
}

} // namespace

// The manager must be owned by a shared_ptr, because onStrand and cancellable call
// shared_from_this, which throws std::bad_weak_ptr otherwise.
std::shared_ptr<UnifiedAsrManager> UnifiedAsrManager::make(asio::any_io_executor executor,
    std::optional<ml::ModelConfiguration> configuration, UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
    ModelOpener openModel)
{
    return std::make_shared<UnifiedAsrManager>(
        std::move(executor), std::move(configuration), std::move(config), encoderPrecision, std::move(openModel));
}

// No model is opened here. A missing configuration falls back to defaultEngineConfiguration and an
// empty opener to openNetwork.
UnifiedAsrManager::UnifiedAsrManager(asio::any_io_executor executor, std::optional<ml::ModelConfiguration> configuration,
    UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision, ModelOpener openModel)
    : strand_(asio::make_strand(std::move(executor)))
    , logger_("UnifiedOffline")
    , audioConverter_(config.sampleRate)
    , config_(config)
    , encoderPrecision_(encoderPrecision)
    , layout_ {config}
    , mlConfiguration_(configuration.value_or(defaultEngineConfiguration()))
    , openModel_(openModel ? std::move(openModel) : ModelOpener(openNetwork))
{
}

template <typename Operation>
auto UnifiedAsrManager::onStrand(Operation operation)
{
    // The operation runs as a coroutine on the strand with self captured, so the manager outlives
    // it; the caller awaits its result through use_awaitable.
    return asio::co_spawn(
        strand_, [self = shared_from_this(), operation = std::move(operation)]() mutable { return operation(*self); },
        asio::use_awaitable);
}

template <typename Work>
asio::awaitable<std::string> UnifiedAsrManager::cancellable(Work work)
{
    // runCancellable supplies the stop token, which reaches the work; transcription checks it
    // between network stages and passes it to the decoder.
    auto operation = [self = shared_from_this(), work = std::move(work)](std::stop_token cancellation) mutable {
        return runWork(std::move(self), std::move(work), std::move(cancellation));
    };
    return runCancellable<std::string>(strand_, std::move(operation));
}

// MARK: - Loading

asio::awaitable<void> UnifiedAsrManager::loadModels(std::filesystem::path folder)
{
    // The whole load runs synchronously inside the strand coroutine, so no transcription can
    // interleave with it.
    return onStrand([folder = std::move(folder)](UnifiedAsrManager& manager) -> asio::awaitable<void> {
        manager.loadModelsFrom(folder);
        co_return;
    });
}

asio::awaitable<void> UnifiedAsrManager::loadModels()
{
    return onStrand([](UnifiedAsrManager& manager) { return manager.loadDefaultModels(); });
}

asio::awaitable<void> UnifiedAsrManager::loadDefaultModels()
{
    // loadRepository receives the repository, the default models directory, the offline variant
    // and the file list for the current encoder precision; this callback loads from the folder it
    // is called with.
    auto open = [self = shared_from_this()](std::filesystem::path folder) { return self->openFolder(std::move(folder)); };
    co_await DownloadUtils::loadRepository(Repo::parakeetUnified, MLModelConfigurationUtils::defaultModelsDirectory(),
        std::string(offlineVariant), ModelNames::ParakeetUnified::offlineFiles(encoderPrecision_), {}, std::move(open));
}

asio::awaitable<void> UnifiedAsrManager::openFolder(std::filesystem::path folder)
{
    loadModelsFrom(folder);
    co_return;
}

// Only computeUnits is set in the replacement; the other fields, such as
// allowLowPrecisionAccumulationOnGPU, keep the defaults of a fresh configuration.
ml::ModelConfiguration UnifiedAsrManager::encoderConfiguration() const
{
    // The int8 encoder stays off the GPU when every processor is allowed.
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && mlConfiguration_.computeUnits == ml::ComputeUnits::all) {
        ml::ModelConfiguration configuration;
        configuration.computeUnits = ml::ComputeUnits::cpuAndNeuralEngine;
        return configuration;
    }
    return mlConfiguration_;
}

void UnifiedAsrManager::loadModelsFrom(const std::filesystem::path& folder)
{
    namespace Names = ModelNames::ParakeetUnified;
    logger_.info("Loading Parakeet Unified offline models from " + folder.string() + "...");
    // A load that fails half-way must not leave the previous vocabulary and decoder working with
    // the new networks: without them every transcription fails as not initialized.
    rnntDecoder_.reset();
    tokenizer_.reset();
    const ml::ModelConfiguration cpuOnly = cpuOnlyConfiguration();
    // If any open below throws, tokenizer_ and rnntDecoder_ stay null, so transcribeSamples and
    // transcribeWindow fail as not initialized.
    preprocessor_ = openModel_(folder / Names::preprocessorFile, cpuOnly);
    encoder_ = openModel_(folder / Names::offlineEncoderFile(encoderPrecision_), encoderConfiguration());
    decoder_ = openModel_(folder / Names::decoderFile, cpuOnly);
    jointDecision_ = openModel_(folder / Names::jointDecisionFile, cpuOnly);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / Names::vocab);
    // The RNN-T decoder is built only after the decoder and joint networks it uses have opened.
    rnntDecoder_ = std::make_unique<UnifiedRnntDecoder>(decoder_, jointDecision_, config_);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

// MARK: - Transcription

asio::awaitable<std::string> UnifiedAsrManager::transcribe(std::vector<float> samples)
{
    return cancellable([samples = std::move(samples)](UnifiedAsrManager& manager, const std::stop_token& cancellation) {
        return manager.transcribeSamples(samples, cancellation);
    });
}

asio::awaitable<std::string> UnifiedAsrManager::transcribe(AudioBuffer buffer)
{
    // Converted on the strand: the caller's executor is not held up by it.
    return cancellable([buffer = std::move(buffer)](UnifiedAsrManager& manager, const std::stop_token& cancellation) {
        // The conversion happens inside the work, so it also runs on the strand.
        return manager.transcribeSamples(manager.audioConverter_.convert(buffer), cancellation);
    });
}

std::string UnifiedAsrManager::transcribeSamples(const std::vector<float>& samples, const std::stop_token& cancellation)
{
    if (!tokenizer_)
        throw ASRError::notInitialized();
    const auto total = static_cast<std::int64_t>(samples.size());
    // The merger is used only for mergeChunks; its empty sample source is never read, and the two
    // constants configure only this merge.
    const ChunkProcessor merger(std::make_shared<ArrayAudioSampleSource>(std::span<const float>()), ASRConfig {},
        mergeOverlapSeconds, mergeMelContextSamples, 0);
    // Computed once per call from the vocabulary and passed to every merge.
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(tokenizer_->vocabulary());
    const std::int64_t window = layout_.windowSamples();

    std::vector<TimedToken> merged;
    for (const std::int64_t start : layout_.chunkStarts(total)) {
        // The end is clipped to the recording, so the last window may be shorter than window.
        const std::int64_t end = std::min(total, start + window);
        std::vector<TimedToken> tokens = transcribeWindow(samples, start, end, cancellation);
        // While nothing has been merged yet, a window's tokens are taken as they are; a window
        // that yields no tokens leaves the next one to start the merge.
        merged = merged.empty() ? std::move(tokens) : merger.mergeChunks(merged, tokens, spliceSafe);
    }
    // A stable sort keeps the merge order of tokens with equal timestamps.
    std::stable_sort(merged.begin(), merged.end(),
        [](const TimedToken& left, const TimedToken& right) { return left.timestamp < right.timestamp; });
    std::vector<int> ids;
    ids.reserve(merged.size());
    for (const TimedToken& token : merged)
        ids.push_back(token.token);
    return tokenizer_->decode(ids);
}

std::vector<TimedToken> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
    std::int64_t chunkEnd, const std::stop_token& cancellation)
{
    if (!preprocessor_ || !encoder_ || !rnntDecoder_)
        throw ASRError::notInitialized();
    // A window longer than the model input would overrun the audio tensor, so it fails first.
    if (chunkEnd < chunkStart || chunkEnd - chunkStart > layout_.modelInputSamples())
        throw std::logic_error("Unified window out of range");

    ml::Tensor audio = ml::Tensor::make(ml::ElementType::float32, {1, layout_.modelInputSamples()});
    // Only the window's samples are copied; audioLength tells the preprocessor how many of them
    // are real, which handles a short final window.
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, audio.data<float>());
    ml::Tensor audioLength = ml::Tensor::make(ml::ElementType::int32, {1});
    *audioLength.data<std::int32_t>() = static_cast<std::int32_t>(chunkEnd - chunkStart);

    // Cancellation is checked before each network stage, not while a prediction runs.
    throwIfCancelled(cancellation);
    const ml::NamedTensors features = preprocessor_->predict({{"audio_signal", audio}, {"audio_length", audioLength}});
    const ml::Tensor mel = outputArray(features, "mel");
    const ml::Tensor melLength = outputArray(features, "mel_length");
    if (!mel.isValid() || !melLength.isValid())
        throw ASRError::processingFailed("Unified preprocessor failed to produce mel output");

    throwIfCancelled(cancellation);
    const ml::NamedTensors encoded = encoder_->predict({{"mel", mel}, {"mel_length", melLength}});
    const ml::Tensor encoder = outputArray(encoded, "encoder");
    const ml::Tensor encoderLength = outputArray(encoded, "encoder_length");
    // The encoder output must be rank 3 because its time extent is read from shape[2] below.
    if (!encoder.isValid() || encoder.shape().size() != 3 || !encoderLength.isValid())
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    // The decoder state is cleared for each window, so windows decode independently and are joined
    // only by the merge.
    rnntDecoder_->reset();
    // The decoded frames are the smaller of the encoder's time extent and its reported length,
    // clamped at 0. Example: shape [1, D, 188] with encoder_length 120 decodes 120 frames.
    const std::int64_t validFrames = std::min<std::int64_t>(encoder.shape()[2], firstInt32(encoderLength));
    const int frames = static_cast<int>(std::max<std::int64_t>(0, validFrames));
    // The offset puts emission frames on the recording's frame scale, so tokens from different
    // windows compare during merging.
    const int globalFrameOffset = frameIndex(chunkStart, config_.frameSamples);
    const std::vector<UnifiedRnntDecoder::Emission> emissions =
        rnntDecoder_->decode(encoder, {0, frames}, globalFrameOffset, cancellation);

    std::vector<TimedToken> tokens;
    tokens.reserve(emissions.size());
    for (const UnifiedRnntDecoder::Emission& emission : emissions)
        tokens.push_back(TimedToken {emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

// MARK: - Streaming side

asio::awaitable<void> UnifiedAsrManager::appendAudio(AudioBuffer buffer)
{
    return onStrand([buffer = std::move(buffer)](UnifiedAsrManager& manager) -> asio::awaitable<void> {
        // Each buffer is converted and appended in arrival order, since every append runs on the
        // strand.
        const std::vector<float> samples = manager.audioConverter_.convert(buffer);
        manager.bufferedSamples_.insert(manager.bufferedSamples_.end(), samples.begin(), samples.end());
        co_return;
    });
}

asio::awaitable<void> UnifiedAsrManager::processBufferedAudio()
{
    // Nothing is decoded incrementally; this only passes through the strand, and all transcription
    // happens in finish.
    return onStrand([](UnifiedAsrManager&) -> asio::awaitable<void> { co_return; });
}

asio::awaitable<std::string> UnifiedAsrManager::finish()
{
    return cancellable([](UnifiedAsrManager& manager, const std::stop_token& cancellation) {
        return manager.finishBuffered(cancellation);
    });
}

std::string UnifiedAsrManager::finishBuffered(const std::stop_token& cancellation)
{
    // If transcription throws, the buffered samples remain, because the buffer is cleared only
    // afterwards.
    std::string text = transcribeSamples(bufferedSamples_, cancellation);
    bufferedSamples_.clear();
    lastTranscript_ = text;
    // The callback runs on the strand with the final text only.
    if (partialCallback_)
        partialCallback_(text);
    return text;
}

asio::awaitable<std::string> UnifiedAsrManager::getPartialTranscript()
{
    // Returns the text of the last finish, not a transcript of audio still buffered.
    return onStrand([](UnifiedAsrManager& manager) -> asio::awaitable<std::string> { co_return manager.lastTranscript_; });
}

asio::awaitable<void> UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback)
{
    return onStrand([callback = std::move(callback)](UnifiedAsrManager& manager) mutable -> asio::awaitable<void> {
        manager.partialCallback_ = std::move(callback);
        co_return;
    });
}

// Clears streaming state and decoder state but keeps the loaded models.
void UnifiedAsrManager::resetState()
{
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_)
        rnntDecoder_->reset();
}

asio::awaitable<void> UnifiedAsrManager::reset()
{
    return onStrand([](UnifiedAsrManager& manager) -> asio::awaitable<void> {
        manager.resetState();
        co_return;
    });
}

// Failures in resetState are swallowed, so the networks are still released. Afterwards every
// transcription fails as not initialized until the models are loaded again.
asio::awaitable<void> UnifiedAsrManager::cleanup()
{
    return onStrand([](UnifiedAsrManager& manager) -> asio::awaitable<void> {
        try {
            manager.resetState();
        } catch (...) {
            // Releasing the networks does not depend on a clean state.
        }
        manager.preprocessor_.reset();
        manager.encoder_.reset();
        manager.decoder_.reset();
        manager.jointDecision_.reset();
        manager.rnntDecoder_.reset();
        manager.tokenizer_.reset();
        manager.logger_.info("UnifiedAsrManager resources cleaned up");
        co_return;
    });
}

} // namespace audrel
