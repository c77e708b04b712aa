// A recording through the whole TDT recognition (preprocessor, encoder, prediction and joint
// networks, chunking and merge) as AsrManager runs it, with one and with four chunk windows at
// once. Prints wall time and real-time factor (processing seconds per second of audio) per run.
//
//   lirra-tdt-recognition-bench <repository folder> [--version v3] [--seconds 60] [--runs 3] [--tasks 1,4]
//
// A full-size v3 folder with random weights (the released 24 x 1024 geometry, Q8_0 encoder):
//   tools/generate_checkpoint.py /tmp/v3.nemo --flavour tdt-v3 --size full
//   lirra-cli models import /tmp/v3.nemo --output /tmp/parakeet-tdt-0.6b-v3 --encoder-precision q8_0
// Time on a quiet machine: ggml's threads spin while they wait for each other.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "audrel/asr/tdt/AsrManager.h"
#include "audrel/download/DownloadUtils.h"
#include "audrel/download/ModelRegistry.h"

namespace {

using namespace audrel;
using Clock = std::chrono::steady_clock;

// Syllables of noise shaped by a few resonances, every quarter second, with short pauses: the
// networks see speech-like energy changes (random weights decode it to some tokens).
std::vector<float> syllables(double seconds)
{
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> samples(count, 0.0f);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> excitation(-1.0f, 1.0f);
    float low = 0;
    float high = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t inSyllable = i % 4000;
        const float gate = inSyllable < 3000 ? std::sin(static_cast<float>(M_PI) * inSyllable / 3000.0f) : 0.0f;
        const float source = excitation(generator);
        low += 0.05f * (source - low);
        high = source - low;
        samples[i] = gate * (0.3f * low + 0.05f * high);
    }
    return samples;
}

// "1,4" as {1, 4}: the chunk tasks at once of each pass; one count alone lets whole processes be
// paired against each other.
std::vector<int> counts(const std::string& list)
{
    std::vector<int> result;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        result.push_back(std::max(1, std::atoi(item.c_str())));
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <repository folder> [--version v2|v3] [--seconds 60] [--runs 3] [--tasks 1,4]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    AsrModelVersion version = AsrModelVersion::v3;
    double seconds = 60;
    int runs = 3;
    std::vector<int> taskCounts{1, 4};
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--version")
            version = std::string(argv[i + 1]) == "v2" ? AsrModelVersion::v2 : AsrModelVersion::v3;
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--tasks")
            taskCounts = counts(argv[i + 1]);
    }

    asio::thread_pool pool(4);
    DownloadUtils::setNetworkPolicy(audrel::ModelRegistry::networkPolicy(true));
    const auto opened = Clock::now();
    const AsrModels models
        = asio::co_spawn(pool, AsrModels::load(folder, std::nullopt, version), asio::use_future).get();
    std::printf("opened %s in %.2f s\n", folder.c_str(), std::chrono::duration<double>(Clock::now() - opened).count());
    const std::vector<float> samples = syllables(seconds);

    for (int concurrency : taskCounts) {
        const auto manager = AsrManager::make(pool.get_executor(),
            ASRConfig(16000, TdtConfig::defaults(), 1024, concurrency), models);
        std::vector<double> walls;
        for (int run = 0; run < runs; ++run) {
            TdtDecoderState state(2);
            const auto started = Clock::now();
            const ASRResult result
                = asio::co_spawn(pool, manager->transcribe(samples, state), asio::use_future).get();
            const double wall = std::chrono::duration<double>(Clock::now() - started).count();
            walls.push_back(wall);
            std::printf("%d chunk task(s) at once, run %d: %.2f s wall, RTF %.3f (RTFx %.1f), %zu tokens\n",
                concurrency, run + 1, wall, wall / result.duration, result.rtfx(),
                result.tokenTimings ? result.tokenTimings->size() : 0);
        }
        std::sort(walls.begin(), walls.end());
        std::printf("%d chunk task(s) at once: best %.2f s, median %.2f s for %.0f s of audio (RTF %.3f best)\n",
            concurrency, walls.front(), walls[walls.size() / 2], seconds, walls.front() / seconds);
    }
    return 0;
}
