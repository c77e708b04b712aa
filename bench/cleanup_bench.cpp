// The cleanup model as the cleaner runs it (context 2048, batch 512, all layers offloaded where a
// GPU exists, greedy sampling): prompt-processing and generation speed in tokens per second, and
// the time a 40-word dictation would take to clean, for each thread count asked for.
//
//   lirra-cleanup-bench quantize qwen3-0.6b-f16.gguf qwen3-0.6b-q4_k_m.gguf
//   lirra-cleanup-bench qwen3-0.6b-q4_k_m.gguf [--threads 1,2,0] [--runs 5]
//
// Thread count 0 runs as the cleaner does: at most every physical core, fewer when other work
// keeps some busy (CoreShare). Every count computes on a persistent pool whose threads sleep
// between tokens, as the cleaner's.
//
// A full-size random-weight Qwen3 0.6B (the published model's geometry and vocabulary):
//   tools/make_cleanup_model.py --vocab <ggml>/src/models/ggml-vocab-qwen2.gguf --size full
//       --dtype f16 --model qwen3-0.6b-f16.gguf
// then `quantize` above makes the Q4_K_M file the cleanup model is published in.
// ggml's threads wait for each other by spinning at every operation: on a machine busy with
// other work, two threads can take several times longer than one. The processor time is printed
// beside the wall time so that waiting shows; bench/lirra-load-generator makes a "busy" figure.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <llama.h>

#include "audrel/ml/ComputeThreads.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/LlamaBackend.h"

namespace {

using lirra::cleanup::CleanupEngine;
using Clock = std::chrono::steady_clock;

// 40 words as a dictation comes from the recogniser, and the answer the model should give.
constexpr const char* dictation =
    "um so I think we should move the meeting to Thursday afternoon because uh the design review is not "
    "ready yet and um we still need the numbers from the finance team before we decide anything about the "
    "product launch";
constexpr const char* cleaned =
    "So I think we should move the meeting to Thursday afternoon because the design review is not ready yet "
    "and we still need the numbers from the finance team before we decide anything about the product launch.";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

int wordCount(const char* text)
{
    std::istringstream words(text);
    int count = 0;
    for (std::string word; words >> word;)
        ++count;
    return count;
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool special)
{
    std::vector<llama_token> tokens(text.size() + 16);
    const int count = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                                     static_cast<int>(tokens.size()), special, special);
    tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    return tokens;
}

struct Run {
    double promptSeconds = 0;
    double tokenSeconds = 0; // per generated token
    double processor = 0;    // processor seconds of the whole run
};

void fill(llama_batch& batch, const std::vector<llama_token>& tokens, int firstPosition, bool lastLogits)
{
    batch.n_tokens = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const int n = batch.n_tokens++;
        batch.token[n] = tokens[i];
        batch.pos[n] = firstPosition + static_cast<int>(i);
        batch.n_seq_id[n] = 1;
        batch.seq_id[n][0] = 0;
        batch.logits[n] = lastLogits && i + 1 == tokens.size();
    }
}

Run measure(llama_context* context, llama_sampler* sampler, const std::vector<llama_token>& prompt, int newTokens,
            llama_batch& batch)
{
    Run run;
    const double processorStart = processorSeconds();
    llama_memory_clear(llama_get_memory(context), true);
    llama_sampler_reset(sampler);
    fill(batch, prompt, 0, true);
    auto start = Clock::now();
    if (llama_decode(context, batch) != 0) {
        std::fprintf(stderr, "prompt decode failed\n");
        std::exit(1);
    }
    run.promptSeconds = secondsSince(start);
    start = Clock::now();
    for (int j = 0; j < newTokens; ++j) {
        const llama_token token = llama_sampler_sample(sampler, context, batch.n_tokens - 1);
        fill(batch, {token}, static_cast<int>(prompt.size()) + j, true);
        if (llama_decode(context, batch) != 0) {
            std::fprintf(stderr, "decode failed\n");
            std::exit(1);
        }
    }
    run.tokenSeconds = secondsSince(start) / newTokens;
    run.processor = processorSeconds() - processorStart;
    return run;
}

std::vector<int> parseList(const char* text)
{
    std::vector<int> values;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        values.push_back(std::atoi(item.c_str()));
    return values;
}

int quantize(const char* input, const char* output)
{
    lirra::cleanup::LlamaBackend::ensureInitialized();
    llama_model_quantize_params params = llama_model_quantize_default_params();
    params.ftype = LLAMA_FTYPE_MOSTLY_Q4_K_M;
    const auto start = Clock::now();
    if (llama_model_quantize(input, output, &params) != 0) {
        std::fprintf(stderr, "quantizing %s failed\n", input);
        return 1;
    }
    std::printf("quantized to Q4_K_M in %.1f s: %s\n", secondsSince(start), output);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::strcmp(argv[1], "quantize") == 0)
        return quantize(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lirra-cleanup-bench MODEL.gguf [--threads 1,2,0] [--runs 5]\n"
                             "       lirra-cleanup-bench quantize F16.gguf Q4_K_M.gguf\n");
        return 2;
    }
    std::vector<int> threadCounts{1, 2};
    int runs = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threadCounts = parseList(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    lirra::cleanup::LlamaBackend::ensureInitialized();
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = CleanupEngine::gpuLayers;
    auto loadStart = Clock::now();
    llama_model* model = llama_model_load_from_file(argv[1], modelParams);
    if (model == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    char description[256];
    llama_model_desc(model, description, sizeof description);
    const int cleanerThreads
        = CleanupEngine::threadCount(CleanupEngine::usableCores(), lirra::cleanup::LlamaBackend::hasGpu());
    std::printf("model: %s, %.1f MiB, loaded in %.2f s; GPU backend: %s; cleaner's threads here: at most %d\n",
                description, static_cast<double>(llama_model_size(model)) / (1 << 20), secondsSince(loadStart),
                lirra::cleanup::LlamaBackend::hasGpu() ? "yes" : "no", cleanerThreads);

    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::vector<llama_token> prompt = tokenize(vocab, CleanupEngine::prompt(dictation), true);
    const int answerTokens = static_cast<int>(tokenize(vocab, cleaned, false).size());
    std::printf("dictation: %d words; prompt %zu tokens; answer %d tokens and the end token\n", wordCount(dictation),
                prompt.size(), answerTokens);

    for (const int asked : threadCounts) {
        // 0: as the cleaner runs, its most threads leased from the cores other work leaves idle.
        const int threads = asked > 0 ? asked : cleanerThreads;
        const audrel::ml::ThreadPool pool(threads);
        llama_context_params contextParams = llama_context_default_params();
        contextParams.n_ctx = CleanupEngine::contextTokens;
        contextParams.n_batch = CleanupEngine::batchTokens;
        contextParams.n_threads = threads;
        contextParams.n_threads_batch = threads;
        llama_context* context = llama_init_from_model(model, contextParams);
        llama_attach_threadpool(context, pool.get(), pool.get());
        llama_sampler* sampler = llama_sampler_init_greedy();
        llama_batch batch = llama_batch_init(CleanupEngine::batchTokens, 0, 1);
        measure(context, sampler, prompt, 8, batch); // warm-up: weights paged in, buffers sized

        std::vector<Run> results;
        for (int r = 0; r < runs; ++r) {
            if (asked > 0) {
                results.push_back(measure(context, sampler, prompt, answerTokens, batch));
                continue;
            }
            const audrel::ml::CoreShare::Lease cores = audrel::ml::CoreShare::process().acquire(threads);
            llama_set_n_threads(context, cores.threads(), cores.threads());
            results.push_back(measure(context, sampler, prompt, answerTokens, batch));
        }
        auto byTotal = [&](const Run& a, const Run& b) {
            return a.promptSeconds + a.tokenSeconds * answerTokens < b.promptSeconds + b.tokenSeconds * answerTokens;
        };
        std::sort(results.begin(), results.end(), byTotal);
        for (const auto& [label, run] : {std::pair{"best", results.front()}, std::pair{"median", results[results.size() / 2]}}) {
            const double total = run.promptSeconds + run.tokenSeconds * answerTokens;
            std::printf("threads %s %-6s: prompt %7.1f tokens/s, generation %6.1f tokens/s; 40-word dictation "
                        "cleaned in %.2f s (prompt %.2f s + answer %.2f s; processor %.2f s)\n",
                        asked > 0 ? std::to_string(asked).c_str() : "auto", label, static_cast<double>(prompt.size()) / run.promptSeconds, 1.0 / run.tokenSeconds,
                        total, run.promptSeconds, run.tokenSeconds * answerTokens, run.processor);
        }
        llama_batch_free(batch);
        llama_sampler_free(sampler);
        llama_free(context);
    }
    llama_model_free(model);
    return 0;
}
