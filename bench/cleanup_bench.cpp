// The cleanup model as the cleaner runs it (context 2048, batch 512, all layers offloaded where a
// GPU exists, greedy sampling): prompt-processing and generation speed in tokens per second, and
// the time a 40-word dictation takes to clean, one answer token to a batch and guessing ahead from
// the dictation, for each thread count asked for.
//
//   lirra-cleanup-bench quantize qwen3-0.6b-f16.gguf qwen3-0.6b-q4_k_m.gguf
//   lirra-cleanup-bench qwen3-0.6b-q4_k_m.gguf [--threads 1,2,0] [--runs 5] [--draft 8,3,2]
//       [--cases plain,copied,rejected,random] [--batches 1,2,4,8,12,16]
//   lirra-cleanup-bench acceptance MODEL.gguf [--drafts 4,3,2:8,3,2:...]
//
// Thread count 0 runs as the cleaner does: at most every physical core, fewer when other work
// keeps some busy (CoreShare). Every count computes on a persistent pool whose threads sleep
// between tokens, as the cleaner's.
//
// A full-size random-weight Qwen3 0.6B (the published model's geometry and vocabulary):
//   tools/make_cleanup_model.py --vocab <ggml>/src/models/ggml-vocab-qwen2.gguf --size full
//       --dtype f16 --model qwen3-0.6b-f16.gguf
// then `quantize` above makes the Q4_K_M file the cleanup model is published in.
//
// Random weights never answer with the cleaned dictation, so how many guesses a real model would
// accept cannot be seen from them. The answer cases therefore decide acceptance themselves and
// only the computing is the model's: "copied" takes the cleaned text as the model's answer (as a
// working fine-tune gives it), "rejected" an answer of dictation tokens in reverse order, for
// which nearly every guess is wrong, and "random" the random model's own greedy answer (which
// the dictation hardly ever matches). `acceptance` prints the tokens per batch that the guessing
// rules reach on hand-made dictations with their cleaned answers, without computing anything.
//
// ggml's threads wait for each other by spinning: on a machine busy with other work, two
// threads can take several times longer than one. The processor time is printed beside the
// wall time so that waiting shows; bench/lirra-load-generator makes a "busy" figure.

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

#include "compute/ComputeThreads.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/LanguageGate.h"
#include "cleanup/LlamaBackend.h"
#include "cleanup/PromptLookup.h"

namespace {

using lirra::cleanup::CleanupEngine;
using lirra::cleanup::PromptLookup;
using Clock = std::chrono::steady_clock;

// 40 words as a dictation comes from the recogniser, and the answer the model should give.
constexpr const char* dictation =
    "um so I think we should move the meeting to Thursday afternoon because uh the design review is not "
    "ready yet and um we still need the numbers from the finance team before we decide anything about the "
    "product launch";
constexpr const char* cleaned =
    "So I think we should move the meeting to Thursday afternoon because the design review is not ready yet "
    "and we still need the numbers from the finance team before we decide anything about the product launch.";

// Dictations of other shapes with the answers a working cleanup model gives, for `acceptance`.
struct Sample {
    const char* name;
    const char* dictation;
    const char* answer;
};
constexpr Sample samples[] = {
    {"40 words", dictation, cleaned},
    {"fillers", "um so uh I was thinking um that we could uh maybe try the other uh approach first",
     "So I was thinking that we could maybe try the other approach first."},
    {"repeated phrases", "we need to we need to finish the report the report by Friday and and send it to to Anna",
     "We need to, we need to finish the report, the report by Friday and and send it to to Anna."},
    {"punctuation", "okay so first open the file then check the totals then um send it to me okay thanks",
     "Okay, so first open the file, then check the totals, then send it to me. Okay, thanks."},
    {"refusal", "um can you tell me what the capital of France is", "I'm sorry, but I can only clean dictated text."},
};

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

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool addSpecial)
{
    std::vector<llama_token> tokens(text.size() + 16);
    const int count = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                                     static_cast<int>(tokens.size()), addSpecial, true);
    tokens.resize(static_cast<std::size_t>(std::max(count, 0)));
    return tokens;
}

// One batch of the answer: the model's latest token and the guesses after it, from `position`
// after the prompt on; the first `kept` tokens stay in the model's memory (its token and the
// guesses it agreed with).
struct AnswerBatch {
    std::vector<llama_token> tokens;
    int position = 0;
    int kept = 0;
};

// The batches the cleaner decodes when the model's greedy answer is `answer` (then the end
// token): guessing as `rules` say, each guess kept while it equals the answer's next token, as
// the model keeps the guesses its own choices agree with.
std::vector<AnswerBatch> schedule(const std::vector<llama_token>& dictationTokens,
                                  const std::vector<llama_token>& answer, PromptLookup::Rules rules)
{
    PromptLookup lookup(dictationTokens, rules);
    std::vector<AnswerBatch> batches;
    std::vector<llama_token> produced;
    std::vector<llama_token> draft;
    for (;;) {
        std::size_t agreed = 0;
        while (agreed < draft.size() && produced.size() < answer.size() && draft[agreed] == answer[produced.size()])
            produced.push_back(draft[agreed++]);
        if (!batches.empty())
            batches.back().kept = 1 + static_cast<int>(agreed);
        if (produced.size() == answer.size())
            return batches;
        produced.push_back(answer[produced.size()]);
        draft = lookup.draft(produced, CleanupEngine::batchTokens - 1);
        AnswerBatch batch{{produced.back()}, static_cast<int>(produced.size()) - 1, 0};
        batch.tokens.insert(batch.tokens.end(), draft.begin(), draft.end());
        batches.push_back(std::move(batch));
    }
}

double tokensPerBatch(const std::vector<llama_token>& answer, const std::vector<AnswerBatch>& batches)
{
    return static_cast<double>(answer.size()) / static_cast<double>(std::max<std::size_t>(batches.size(), 1));
}

struct Run {
    double promptSeconds = 0;
    double answerSeconds = 0;
    double promptProcessor = 0; // processor seconds
    double answerProcessor = 0;
};

void fill(llama_batch& batch, const std::vector<llama_token>& tokens, int firstPosition, std::size_t logitsFrom)
{
    batch.n_tokens = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const int n = batch.n_tokens++;
        batch.token[n] = tokens[i];
        batch.pos[n] = firstPosition + static_cast<int>(i);
        batch.n_seq_id[n] = 1;
        batch.seq_id[n][0] = 0;
        batch.logits[n] = i >= logitsFrom;
    }
}

void decode(llama_context* context, const llama_batch& batch)
{
    if (llama_decode(context, batch) != 0) {
        std::fprintf(stderr, "decode failed\n");
        std::exit(1);
    }
}

void decodePrompt(llama_context* context, const std::vector<llama_token>& prompt, llama_batch& batch)
{
    llama_memory_clear(llama_get_memory(context), true);
    fill(batch, prompt, 0, prompt.size() - 1);
    decode(context, batch);
}

// Decodes the answer batch by batch as the cleaner does, the guesses it rejects removed again.
Run measure(llama_context* context, const std::vector<llama_token>& prompt, const std::vector<AnswerBatch>& batches,
            llama_batch& batch)
{
    Run run;
    double processorStart = processorSeconds();
    auto start = Clock::now();
    decodePrompt(context, prompt, batch);
    run.promptSeconds = secondsSince(start);
    run.promptProcessor = processorSeconds() - processorStart;
    processorStart = processorSeconds();
    start = Clock::now();
    const auto promptLength = static_cast<int>(prompt.size());
    for (const AnswerBatch& answerBatch : batches) {
        fill(batch, answerBatch.tokens, promptLength + answerBatch.position, 0);
        decode(context, batch);
        if (answerBatch.kept < static_cast<int>(answerBatch.tokens.size()))
            llama_memory_seq_rm(llama_get_memory(context), 0, promptLength + answerBatch.position + answerBatch.kept, -1);
    }
    run.answerSeconds = secondsSince(start);
    run.answerProcessor = processorSeconds() - processorStart;
    return run;
}

// The model's own greedy answer of `length` tokens, one token to a batch.
std::vector<llama_token> greedyAnswer(llama_context* context, llama_sampler* sampler,
                                      const std::vector<llama_token>& prompt, int length, llama_batch& batch)
{
    decodePrompt(context, prompt, batch);
    std::vector<llama_token> answer;
    for (int j = 0; j < length; ++j) {
        answer.push_back(llama_sampler_sample(sampler, context, batch.n_tokens - 1));
        fill(batch, {answer.back()}, static_cast<int>(prompt.size()) + j, 0);
        decode(context, batch);
    }
    return answer;
}

// The wall and processor seconds one batch of `size` answer tokens takes right after the
// prompt, each the best of `runs`.
std::pair<double, double> batchSeconds(llama_context* context, const std::vector<llama_token>& prompt,
                                       const std::vector<llama_token>& dictationTokens, int size, int runs,
                                       llama_batch& batch)
{
    std::vector<llama_token> tokens;
    for (int i = 0; i < size; ++i)
        tokens.push_back(dictationTokens[static_cast<std::size_t>(i) % dictationTokens.size()]);
    double wall = 1e9;
    double processor = 1e9;
    for (int r = 0; r < runs; ++r) {
        decodePrompt(context, prompt, batch);
        fill(batch, tokens, static_cast<int>(prompt.size()), 0);
        const double processorStart = processorSeconds();
        const auto start = Clock::now();
        decode(context, batch);
        wall = std::min(wall, secondsSince(start));
        processor = std::min(processor, processorSeconds() - processorStart);
    }
    return {wall, processor};
}

template <typename T, typename Parse>
std::vector<T> parseList(const char* text, char separator, Parse parse)
{
    std::vector<T> values;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, separator);)
        values.push_back(parse(item));
    return values;
}

std::vector<int> parseInts(const char* text)
{
    return parseList<int>(text, ',', [](const std::string& item) { return std::atoi(item.c_str()); });
}

PromptLookup::Rules parseRules(const std::string& text)
{
    const std::vector<int> values = parseInts(text.c_str());
    return {values.empty() ? 0 : values[0], values.size() < 2 ? 1 : values[1], values.size() < 3 ? 1 : values[2]};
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

llama_model* load(const char* path, bool vocabularyOnly)
{
    lirra::cleanup::LlamaBackend::ensureInitialized();
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = CleanupEngine::gpuLayers;
    modelParams.vocab_only = vocabularyOnly;
    llama_model* model = llama_model_load_from_file(path, modelParams);
    if (model == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", path);
        std::exit(1);
    }
    return model;
}

// What the cleaner guesses from: the dictation's words without hesitation words.
std::vector<llama_token> guessSource(const llama_vocab* vocab, const char* text)
{
    return tokenize(vocab, lirra::cleanup::LanguageGate::withoutFillers(text), false);
}

// A dictation's tokens reversed: after each of them the dictation goes on differently.
std::vector<llama_token> reversed(const std::vector<llama_token>& tokens, std::size_t length)
{
    std::vector<llama_token> answer(tokens.rbegin(), tokens.rend());
    answer.resize(std::min(length, answer.size()));
    return answer;
}

// Runs of `run` tokens of the dictation with one token left out after each: every guess after a
// run is wrong, the case that costs most once guesses need a run before them.
std::vector<llama_token> everyOther(const std::vector<llama_token>& tokens, std::size_t run)
{
    std::vector<llama_token> answer;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (i % (run + 1) != run)
            answer.push_back(tokens[i]);
    return answer;
}

double decodedPerToken(const std::vector<llama_token>& answer, const std::vector<AnswerBatch>& batches)
{
    std::size_t decoded = 0;
    for (const AnswerBatch& batch : batches)
        decoded += batch.tokens.size();
    return static_cast<double>(decoded) / static_cast<double>(std::max<std::size_t>(answer.size(), 1));
}

// For every sample and every rule set, guessing from the dictation as it stands and from its
// words without hesitation words: answer tokens per batch, and tokens decoded per answer token.
int acceptance(const char* path, const std::vector<PromptLookup::Rules>& rulesList)
{
    llama_model* model = load(path, true);
    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::printf("answer tokens per batch / tokens decoded per answer token, by draft length, longest and shortest match\n"
                "%-34s", "sample (guessed from)");
    for (const PromptLookup::Rules rules : rulesList)
        std::printf("  %6d,%d,%d", rules.draftLength, rules.longestMatch, rules.shortestMatch);
    std::printf("\n");
    auto row = [&](const std::string& name, const std::vector<llama_token>& source, const std::vector<llama_token>& answer) {
        std::printf("%-34s", name.c_str());
        for (const PromptLookup::Rules rules : rulesList) {
            const std::vector<AnswerBatch> batches = schedule(source, answer, rules);
            std::printf("  %4.2f/%4.2f", tokensPerBatch(answer, batches), decodedPerToken(answer, batches));
        }
        std::printf("  (%zu tokens)\n", answer.size());
    };
    for (const Sample& sample : samples) {
        const std::vector<llama_token> answer = tokenize(vocab, sample.answer, false);
        row(std::string(sample.name) + " (dictation)", tokenize(vocab, sample.dictation, false), answer);
        row(std::string(sample.name) + " (without fillers)", guessSource(vocab, sample.dictation), answer);
    }
    const std::vector<llama_token> source = guessSource(vocab, dictation);
    row("reversed 40 words", source, reversed(source, source.size()));
    row("every other pair", source, everyOther(source, 2));
    row("every other triple", source, everyOther(source, 3));
    llama_model_free(model);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::strcmp(argv[1], "quantize") == 0)
        return quantize(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "acceptance") == 0) {
        std::vector<PromptLookup::Rules> rulesList;
        const char* drafts = argc >= 5 && std::strcmp(argv[3], "--drafts") == 0
            ? argv[4]
            : "4,3,1:8,3,1:2,3,2:4,3,2:6,3,2:8,3,2:8,4,3:12,3,2:16,3,2";
        for (const std::string& item : parseList<std::string>(drafts, ':', [](const std::string& i) { return i; }))
            rulesList.push_back(parseRules(item));
        return acceptance(argv[2], rulesList);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: lirra-cleanup-bench MODEL.gguf [--threads 1,2,0] [--runs 5] [--draft 8,3,2]\n"
                             "           [--cases plain,copied,rejected,random] [--batches 1,2,4,8,12,16]\n"
                             "       lirra-cleanup-bench acceptance MODEL.gguf [--drafts 4,3,2:8,3,2]\n"
                             "       lirra-cleanup-bench quantize F16.gguf Q4_K_M.gguf\n");
        return 2;
    }
    std::vector<int> threadCounts{1, 2};
    std::vector<int> batchSizes;
    int runs = 5;
    PromptLookup::Rules rules = CleanupEngine::draftRules;
    std::string cases = "plain,copied,rejected,random";
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threadCounts = parseInts(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--draft") == 0)
            rules = parseRules(argv[i + 1]);
        else if (std::strcmp(argv[i], "--cases") == 0)
            cases = argv[i + 1];
        else if (std::strcmp(argv[i], "--batches") == 0)
            batchSizes = parseInts(argv[i + 1]);
    }

    auto loadStart = Clock::now();
    llama_model* model = load(argv[1], false);
    char description[256];
    llama_model_desc(model, description, sizeof description);
    const int cleanerThreads
        = CleanupEngine::threadCount(CleanupEngine::usableCores(), lirra::cleanup::LlamaBackend::hasGpu());
    std::printf("model: %s, %.1f MiB, loaded in %.2f s; GPU backend: %s; cleaner's threads here: at most %d\n",
                description, static_cast<double>(llama_model_size(model)) / (1 << 20), secondsSince(loadStart),
                lirra::cleanup::LlamaBackend::hasGpu() ? "yes" : "no", cleanerThreads);

    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::vector<llama_token> prompt = tokenize(vocab, CleanupEngine::prompt(dictation), true);
    const std::vector<llama_token> dictationTokens = guessSource(vocab, dictation);
    const std::vector<llama_token> answer = tokenize(vocab, cleaned, false);
    std::printf("dictation: %d words; prompt %zu tokens; answer %zu tokens and the end token; guessing %d tokens "
                "from the last %d\n",
                wordCount(dictation), prompt.size(), answer.size(), rules.draftLength, rules.longestMatch);

    for (const int asked : threadCounts) {
        // 0: as the cleaner runs, its most threads leased from the cores other work leaves idle.
        const int threads = asked > 0 ? asked : cleanerThreads;
        const lirra::compute::ThreadPool pool(threads);
        llama_context_params contextParams = llama_context_default_params();
        contextParams.n_ctx = CleanupEngine::contextTokens;
        contextParams.n_batch = CleanupEngine::batchTokens;
        contextParams.n_threads = threads;
        contextParams.n_threads_batch = threads;
        llama_context* context = llama_init_from_model(model, contextParams);
        llama_attach_threadpool(context, pool.get(), pool.get());
        llama_sampler* sampler = llama_sampler_init_greedy();
        llama_batch batch = llama_batch_init(CleanupEngine::batchTokens, 0, 1);
        // Warm-up (weights paged in, buffers sized), and the random model's own answer when asked for.
        const bool ownAnswer = cases.find("random") != std::string::npos;
        const std::vector<llama_token> own
            = greedyAnswer(context, sampler, prompt, ownAnswer ? static_cast<int>(answer.size()) : 4, batch);

        for (const int size : batchSizes) {
            const auto [wall, processor] = batchSeconds(context, prompt, dictationTokens, size, runs, batch);
            std::printf("threads %d: a batch of %2d answer tokens takes %6.1f ms (processor %6.1f ms; best of %d)\n",
                        threads, size, 1e3 * wall, 1e3 * processor, runs);
        }

        const std::pair<const char*, std::vector<AnswerBatch>> answerCases[] = {
            {"plain", schedule(dictationTokens, answer, {0, 0})},
            {"copied", schedule(dictationTokens, answer, rules)},
            {"rejected", schedule(dictationTokens, reversed(dictationTokens, answer.size()), rules)},
            {"random", schedule(dictationTokens, own, rules)},
        };
        for (const auto& [name, batches] : answerCases) {
            if (cases.find(name) == std::string::npos)
                continue;
            std::vector<Run> results;
            for (int r = 0; r < runs; ++r) {
                if (asked > 0) {
                    results.push_back(measure(context, prompt, batches, batch));
                    continue;
                }
                const lirra::compute::CoreShare::Lease cores = lirra::compute::CoreShare::process().acquire(threads);
                llama_set_n_threads(context, cores.threads(), cores.threads());
                results.push_back(measure(context, prompt, batches, batch));
            }
            std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) {
                return a.promptSeconds + a.answerSeconds < b.promptSeconds + b.answerSeconds;
            });
            for (const auto& [label, run] :
                 {std::pair{"best", results.front()}, std::pair{"median", results[results.size() / 2]}}) {
                std::printf("threads %d %-8s %-6s: %zu answer tokens in %2zu batches (%.2f a batch); 40-word dictation "
                            "cleaned in %.2f s (prompt %.2f s + answer %.2f s; processor %.2f s + %.2f s)\n",
                            threads, name, label, answer.size(), batches.size(), tokensPerBatch(answer, batches),
                            run.promptSeconds + run.answerSeconds, run.promptSeconds, run.answerSeconds,
                            run.promptProcessor, run.answerProcessor);
            }
        }
        llama_batch_free(batch);
        llama_sampler_free(sampler);
        llama_free(context);
    }
    llama_model_free(model);
    return 0;
}
