#include "audrel/ml/networks/Mel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <ggml-backend.h>
#include <ggml.h>
#include <kiss_fftr.h>

#include "audrel/ml/PredictionIo.h"

namespace audrel::ml {

namespace {

const std::vector<std::string> melInputNames = { "audio_signal", "audio_length" };
const std::vector<std::string> melOutputNames = { "mel", "mel_length" };

[[noreturn]] void badKey(const GgufFile& file, const std::string& key, const std::string& problem)
{
    throw ModelError(ModelError::Kind::missingKey,
                     file.path().string() + ": audrel.mel." + key + " " + problem);
}

std::vector<float> readFloats(const GgufFile& file, const std::string& name, const std::vector<std::int64_t>& shape)
{
    const ggml_tensor* tensor = file.tensor(name, shape);
    if (tensor->type != GGML_TYPE_F32)
        throw ModelError(ModelError::Kind::wrongShape,
                         file.path().string() + ": " + name + " has type " + ggml_type_name(tensor->type) +
                             ", expected f32");
    std::vector<float> values(static_cast<std::size_t>(ggml_nelements(tensor)));
    if (tensor->buffer)
        ggml_backend_tensor_get(tensor, values.data(), 0, ggml_nbytes(tensor));
    else
        std::memcpy(values.data(), tensor->data, ggml_nbytes(tensor));
    return values;
}

// Index of the sample that reflection about both ends of [0, length) puts at `index`, folding
// as often as needed so that windows longer than the signal stay defined.
std::int64_t reflectIndex(std::int64_t index, std::int64_t length)
{
    if (length == 1)
        return 0;
    const std::int64_t period = 2 * (length - 1);
    std::int64_t folded = index % period;
    if (folded < 0)
        folded += period;
    return folded < length ? folded : period - folded;
}

} // namespace

// Scratch of one prediction: the FFT plan (kiss_fftr keeps temporaries in its plan, so a plan
// serves one thread at a time) and the buffers, which keep their capacity between predictions.
struct MelNetwork::Workspace {
    kiss_fftr_cfg fft = nullptr;
    std::vector<float> frame;               // n_fft samples; zero outside the window's span
    std::vector<kiss_fft_cpx> spectrum;     // n_fft/2 + 1 bins
    std::vector<float> power;               // n_fft/2 + 1 bins
    std::vector<float> padded;              // the pre-emphasised window with n_fft/2 on each side

    Workspace(int nFft)
        : fft(kiss_fftr_alloc(nFft, 0, nullptr, nullptr))
        , frame(static_cast<std::size_t>(nFft), 0.0f)
        , spectrum(static_cast<std::size_t>(nFft / 2 + 1))
        , power(static_cast<std::size_t>(nFft / 2 + 1))
    {
        if (!fft)
            throw ModelError(ModelError::Kind::runtime, "audrel.mel: cannot allocate the FFT plan");
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { kiss_fftr_free(fft); }
};

MelNetwork::MelNetwork(const GgufFile& file)
{
    auto positive = [&](const char* key) {
        const std::uint32_t value = file.u32(key);
        if (value == 0 || value > (1u << 20))
            badKey(file, key, "is " + std::to_string(value) + ", out of range");
        return static_cast<int>(value);
    };
    file.u32("sample_rate"); // recorded for the converter's checks; the features don't use it
    nFft_ = positive("n_fft");
    winLength_ = positive("win_length");
    hop_ = positive("hop_length");
    nMels_ = positive("n_mels");
    if (nFft_ % 2 != 0)
        badKey(file, "n_fft", "is odd");
    if (winLength_ > nFft_)
        badKey(file, "win_length", "exceeds n_fft");
    preemphasis_ = file.f32("preemphasis");
    logGuard_ = file.f32("log_guard");
    stdEpsilon_ = file.f32("std_epsilon");
    const std::string padMode = file.string("stft_pad_mode");
    if (padMode == "reflect")
        reflectPadding_ = true;
    else if (padMode == "constant")
        reflectPadding_ = false;
    else
        badKey(file, "stft_pad_mode", "is \"" + padMode + "\", expected \"reflect\" or \"constant\"");
    lengthIncludesLastFrame_ = file.boolean("length_includes_last_frame");

    window_ = readFloats(file, "preprocessor.featurizer.window", { winLength_ });
    const int bins = nFft_ / 2 + 1;
    const std::vector<float> fb = readFloats(file, "preprocessor.featurizer.fb", { nMels_, bins });

    // Mel filters are narrow triangles: keep each row's span between its first and last
    // non-zero weight. Zeros inside the span stay, so the sums equal the dense product.
    filters_.resize(static_cast<std::size_t>(nMels_));
    for (int m = 0; m < nMels_; ++m) {
        const float* row = fb.data() + static_cast<std::size_t>(m) * bins;
        int first = 0;
        int last = bins;
        while (first < bins && row[first] == 0.0f)
            ++first;
        while (last > first && row[last - 1] == 0.0f)
            --last;
        filters_[m].first = first;
        filters_[m].weights.assign(row + first, row + last);
    }
}

MelNetwork::~MelNetwork() = default;

const std::vector<std::string>& MelNetwork::inputNames() const
{
    return melInputNames;
}

const std::vector<std::string>& MelNetwork::outputNames() const
{
    return melOutputNames;
}

std::unique_ptr<MelNetwork::Workspace> MelNetwork::acquireWorkspace() const
{
    {
        std::lock_guard lock(poolMutex_);
        if (!pool_.empty()) {
            std::unique_ptr<Workspace> workspace = std::move(pool_.back());
            pool_.pop_back();
            return workspace;
        }
    }
    return std::make_unique<Workspace>(nFft_);
}

void MelNetwork::releaseWorkspace(std::unique_ptr<Workspace> workspace) const
{
    std::lock_guard lock(poolMutex_);
    pool_.push_back(std::move(workspace));
}

// padded[i] holds sample i - n_fft/2 of the pre-emphasised window y, where y[n] = 0 for
// n >= validSamples, and the n_fft/2 samples beyond each end of [0, L) are y reflected about
// that end or zeros.
void MelNetwork::fillPaddedSignal(const Tensor& audio, std::int64_t validSamples, std::vector<float>& padded) const
{
    const std::int64_t length = audio.shape()[1];
    const std::int64_t stride = audio.strides()[1];
    const std::int64_t pad = nFft_ / 2;
    padded.assign(static_cast<std::size_t>(length + 2 * pad), 0.0f);
    float* y = padded.data() + pad;
    const float* x = audio.data<float>();

    float previous = 0.0f;
    for (std::int64_t n = 0; n < validSamples; ++n) {
        const float sample = x[n * stride];
        y[n] = n == 0 ? sample : sample - preemphasis_ * previous;
        previous = sample;
    }

    if (!reflectPadding_ || length == 0)
        return;
    for (std::int64_t i = 1; i <= pad; ++i) {
        y[-i] = y[reflectIndex(-i, length)];
        y[length - 1 + i] = y[reflectIndex(length - 1 + i, length)];
    }
}

NamedTensors MelNetwork::predict(const NamedTensors& inputs, const PredictionOptions& options) const
{
    const PredictionIo io(architectureName, inputs, options, melOutputNames);
    // The window length L comes from the audio itself; only its rank and leading 1 are fixed.
    const auto signal = inputs.find("audio_signal");
    const bool rowShaped = signal != inputs.end() && signal->second.shape().size() == 2 && signal->second.shape()[0] == 1;
    if (signal != inputs.end() && signal->second.isValid() && !rowShaped)
        throw ModelError(ModelError::Kind::badInput, std::string(architectureName) + ": input \"audio_signal\" has shape " +
                                                         signal->second.shapeDescription() + ", expected [1, L]");
    const std::int64_t length = rowShaped ? signal->second.shape()[1] : 0;
    const Tensor& audio = io.input("audio_signal", ElementType::float32, { 1, length });
    std::int32_t validSamples = 0;
    readElements(io.input("audio_length", ElementType::int32, { 1 }), &validSamples);
    if (validSamples < 0 || validSamples > length)
        throw ModelError(ModelError::Kind::badInput, std::string(architectureName) + ": audio_length is " +
                                                         std::to_string(validSamples) + ", outside 0..." +
                                                         std::to_string(length));

    const std::int64_t frames = frameCount(length);
    const std::int64_t validFrames = validFrameCount(validSamples);
    Tensor mel = io.output("mel", ElementType::float32, { 1, nMels_, frames });
    Tensor melLength = io.output("mel_length", ElementType::int32, { 1 });

    std::unique_ptr<Workspace> workspace = acquireWorkspace();
    Workspace& w = *workspace;
    fillPaddedSignal(audio, validSamples, w.padded);

    float* out = mel.data<float>();
    const std::int64_t channelStride = mel.strides()[1];
    const std::int64_t frameStride = mel.strides()[2];
    const int bins = nFft_ / 2 + 1;
    const int windowOffset = (nFft_ - winLength_) / 2;

    // Log-mel of every valid frame; later frames are overwritten with zeros anyway.
    for (std::int64_t t = 0; t < validFrames; ++t) {
        const float* source = w.padded.data() + t * hop_ + windowOffset;
        float* target = w.frame.data() + windowOffset;
        for (int k = 0; k < winLength_; ++k)
            target[k] = source[k] * window_[k];
        kiss_fftr(w.fft, w.frame.data(), w.spectrum.data());
        for (int b = 0; b < bins; ++b)
            w.power[b] = w.spectrum[b].r * w.spectrum[b].r + w.spectrum[b].i * w.spectrum[b].i;
        float* column = out + t * frameStride;
        for (int m = 0; m < nMels_; ++m) {
            const Filter& filter = filters_[m];
            const float* power = w.power.data() + filter.first;
            float sum = 0.0f;
            for (std::size_t b = 0; b < filter.weights.size(); ++b)
                sum += filter.weights[b] * power[b];
            column[m * channelStride] = std::log(sum + logGuard_);
        }
    }
    releaseWorkspace(std::move(workspace));

    // Per channel: mean and unbiased standard deviation over the valid frames. One frame has
    // no spread, so its deviation counts as 0 (then the epsilon) instead of 0/0.
    for (int m = 0; m < nMels_; ++m) {
        float* row = out + m * channelStride;
        if (validFrames > 0) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < validFrames; ++t)
                sum += row[t * frameStride];
            const double mean = sum / static_cast<double>(validFrames);
            double squares = 0.0;
            for (std::int64_t t = 0; t < validFrames; ++t) {
                const double deviation = row[t * frameStride] - mean;
                squares += deviation * deviation;
            }
            const double deviation = validFrames > 1 ? std::sqrt(squares / static_cast<double>(validFrames - 1)) : 0.0;
            const double scale = 1.0 / (deviation + stdEpsilon_);
            for (std::int64_t t = 0; t < validFrames; ++t)
                row[t * frameStride] = static_cast<float>((row[t * frameStride] - mean) * scale);
        }
        for (std::int64_t t = validFrames; t < frames; ++t)
            row[t * frameStride] = 0.0f;
    }
    const auto melLengthValue = static_cast<std::int32_t>(validFrames);
    writeElements(&melLengthValue, melLength);
    return { { "mel", mel }, { "mel_length", melLength } };
}

std::shared_ptr<Model> openMelNetwork(std::shared_ptr<const GgufFile> file, const ModelConfiguration&)
{
    // Everything is copied out of the file, so it need not stay open.
    return std::make_shared<MelNetwork>(*file);
}

} // namespace audrel::ml
