// The encoder (`audrel.fastconformer`) on windows of 5 s and 15 s, and on 3 s and 5 s of audio in
// a 15 s window, as Lirra runs it: openModel, then predict with random features. Prints the
// real-time factor (processing seconds per second of audio) and the peak resident memory.
//
//   lirra-encoder-bench Encoder.gguf [--threads 2] [--runs 5] [--window "15 s"]
//
// A full-size file with random weights (the released 24 x 1024 geometry):
//   tools/generate_checkpoint.py /tmp/full.nemo --flavour tdt-v2 --size full
//   lirra-cli models import /tmp/full.nemo --output /tmp/full --encoder-precision q8_0,q4_0
// (Encoder.gguf is Q8_0, EncoderInt4.gguf Q4_0; import again with f16 or f32 for those.)
// The narrow file of the "0.1 s" row (the fixed cost per prediction):
//   tools/generate_checkpoint.py /tmp/narrow.nemo --flavour tdt-v3 --size full --d-model 64 --heads 4 \
//       --ff 256 --channels 16
// ggml's threads wait for each other by spinning at every operation: on a machine busy with
// other work, two threads can take several times longer than one. Time on a quiet machine, or
// under bench/lirra-load-generator for a "busy" figure.
// bench/encoder_vs_pytorch.py runs this beside the PyTorch reference on the same weights.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audrel/ml/Model.h"

#include <sys/resource.h>

namespace {

using namespace audrel::ml;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of the whole process: on a busy machine it shows the work apart from the waiting.
double processorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Window {
    const char* name;
    std::int64_t melFrames; // 1 + samples / 160
    std::int32_t validFrames;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s Encoder.gguf [--threads N] [--runs N] [--window NAME]\n", argv[0]);
        return 2;
    }
    int threads = 2;
    int runs = 5;
    std::string only; // one window by its name, for a profiler
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (flag == "--window")
            only = argv[i + 1];
    }

    const auto openStart = Clock::now();
    const std::shared_ptr<Model> model = openModel(argv[1], { .threads = threads });
    std::printf("# %s, %d threads: opened in %.2f s\n", argv[1], threads, secondsSince(openStart));
    std::printf("%-18s %8s %8s %9s %9s %9s %9s\n", "window", "mel", "valid", "best_s", "median_s", "cpu_s", "rtf");

    // 0.1 s is two encoder frames: with a narrow file of the full depth (24 x 64) its time is the
    // fixed cost of a prediction, building and scheduling the graph.
    const Window windows[] = { { "5 s", 501, 501 }, { "15 s", 1501, 1501 }, { "3 s in 15 s", 1501, 301 },
        { "5 s in 15 s", 1501, 501 }, { "0.1 s", 11, 11 } };
    std::mt19937 random(1);
    std::normal_distribution<float> normal;
    for (const Window& w : windows) {
        if (!only.empty() && only != w.name)
            continue;
        Tensor mel = Tensor::make(ElementType::float32, { 1, 128, w.melFrames });
        for (std::int64_t m = 0; m < 128; ++m) {
            for (std::int64_t t = 0; t < w.validFrames; ++t)
                mel.data<float>()[m * w.melFrames + t] = normal(random);
        }
        Tensor length = Tensor::make(ElementType::int32, { 1 });
        length.data<std::int32_t>()[0] = w.validFrames;
        const NamedTensors inputs { { "mel", mel }, { "mel_length", length } };

        model->predict(inputs); // first run: buffers grow to size
        std::vector<double> seconds;
        std::vector<double> processor;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            const double processorStart = processorSeconds();
            model->predict(inputs);
            seconds.push_back(secondsSince(start));
            processor.push_back(processorSeconds() - processorStart);
        }
        std::sort(seconds.begin(), seconds.end());
        std::sort(processor.begin(), processor.end());
        const double audioSeconds = static_cast<double>(w.validFrames - 1) / 100.0;
        std::printf("%-18s %8lld %8d %9.3f %9.3f %9.3f %9.4f\n", w.name, static_cast<long long>(w.melFrames),
            w.validFrames, seconds.front(), seconds[seconds.size() / 2], processor[processor.size() / 2],
            seconds[seconds.size() / 2] / audioSeconds);
        std::fflush(stdout);
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("# peak resident memory: %.0f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
