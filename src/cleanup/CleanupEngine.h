#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

#include "cleanup/PromptLookup.h"
#include "core/BootClock.h"

namespace lirra::compute {
class ThreadPool;
}

namespace lirra::cleanup {

// One loaded cleanup model with its context, vocabulary, greedy sampler and decode batch, and
// the generation that asks it to clean one text. Not shared: the cleaner runs one generation at
// a time. Construction either completes or releases what it created.
class CleanupEngine {
public:
    using Clock = std::function<BootClock::time_point()>;

    static constexpr int contextTokens = 2048;
    static constexpr int batchTokens = 512;
    static constexpr int maximumPromptTokens = 1099;
    static constexpr int maximumNewTokens = 850;
    static constexpr int gpuLayers = 99; // more than the model has: offload all of it
    // At most 2 tokens guessed ahead, from the answer's last 3 tokens, once its last 2 stand
    // together in the dictation (chosen from measurements, bench/README.md). With the model's own
    // token a batch then holds at most 3, which ggml's repacked kernels compute a token at a time
    // as they compute one token alone; from 4 tokens on they switch to kernels that round
    // differently, and a near-tie could tip. (Our ggml build keeps each attention row on one
    // thread, so that the attention too rounds alike for every batch and thread count.)
    static constexpr PromptLookup::Rules draftRules{2, 3, 2};
    static constexpr int largestExactBatch = 3;
    static_assert(draftRules.draftLength + 1 <= largestExactBatch);

    // What the last generation produced: the answer's tokens without the end token (also when it
    // failed), and the batches decoded for them after the prompt.
    struct AnswerRecord {
        std::vector<llama_token> tokens;
        int batches = 0;
    };

    // Fails with CleanupModelError::unavailable when the file is not a usable model. The clock
    // measures the time limit of every generation (tests pass their own).
    explicit CleanupEngine(const std::filesystem::path& modelPath, Clock clock = &BootClock::now);
    ~CleanupEngine();
    CleanupEngine(const CleanupEngine&) = delete;
    CleanupEngine& operator=(const CleanupEngine&) = delete;

    // The model's answer for `text`, without its end token. Fails with limitExceeded when the
    // prompt is too long, the time limit passes or the answer does not end; with generationFailed
    // when llama.cpp fails or the answer is not UTF-8; with the cancellation error when
    // `cancellation` is requested. The model's memory is empty again afterwards, whatever happened.
    // The answer is decoded greedily, several tokens to a batch where the dictation's own tokens
    // guess them right; it is token for token the answer of one token to a batch.
    std::string generate(std::string_view text, BootClock::duration timeLimit, const std::stop_token& cancellation);
    // Guessing ahead as `rules` say; draftLength 0 decodes one token to a batch.
    void setDraftRules(PromptLookup::Rules rules) { draftRules_ = rules; }
    const AnswerRecord& lastAnswer() const { return lastAnswer_; }

    // The chat the model is given for `text`.
    static std::string prompt(std::string_view text);

    // The most threads for prompt processing and generation on a machine with `cores` physical
    // cores, at most 8: every core without a GPU, all but two beside one. Each generation leases
    // its cores from the speech networks' CoreShare, which leaves the cores other programs keep
    // busy to them: ggml's threads wait for each other by spinning, and a thread that shares its
    // core holds all the others up (bench/README.md).
    static int threadCount(int cores, bool gpu);
    // The physical cores this process may run on.
    static int usableCores();

    // Whether the model's memory holds no tokens, as after every generation.
    bool memoryIsEmpty() const;
    // The prompt's tokens, special chat markers parsed; limitExceeded outside 1...1099 tokens.
    std::vector<llama_token> tokenize(std::string_view promptText) const;
    // What the answer's next tokens are guessed from: the tokens of `text`'s words without
    // hesitation words, which the answer leaves out.
    std::vector<llama_token> lookupTokens(std::string_view text) const;

private:
    void append(llama_token token, llama_pos position, bool logits);
    void clearMemory();
    void checkProgress(BootClock::time_point deadline, const std::stop_token& cancellation) const;
    void processPrompt(const std::vector<llama_token>& tokens, BootClock::time_point deadline,
                       const std::stop_token& cancellation);
    std::string answer(std::string_view text, int promptLength, BootClock::time_point deadline,
                       const std::stop_token& cancellation);
    llama_token acceptAgreeingDrafts(const std::vector<llama_token>& draft, std::string& output);
    void decodeNext(llama_token token, const std::vector<llama_token>& draft, int promptLength);
    void appendPiece(llama_token token, std::string& output) const;
    void decodeBatch();

    llama_model* model_ = nullptr;
    llama_context* context_ = nullptr;
    const llama_vocab* vocab_ = nullptr;
    llama_sampler* sampler_ = nullptr;
    llama_batch batch_{};
    Clock clock_;
    std::unique_ptr<compute::ThreadPool> threads_;
    PromptLookup::Rules draftRules_ = draftRules;
    AnswerRecord lastAnswer_;
};

} // namespace lirra::cleanup
