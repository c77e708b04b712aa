// A guessed batch must round exactly as the tokens decoded one by one do, or a near-tie between
// the two best tokens could tip and the drafted answer leave the plain one. ggml repacks Q4_K
// matrices for batched kernels that take over from four tokens a batch on most processors; the
// cleaner's batches stay below that. Past 256 positions the attention reads a 512-position view of the memory,
// where ggml would split a lone token's row over the threads (our ggml build keeps every row on
// one thread): the answer must not depend on the thread count either.
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <llama.h>

#include "CleanupTestModels.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/LlamaBackend.h"

namespace lirra::cleanup {
namespace {

using testing::CleanupTestModels;

constexpr int answerLength = 24;

struct ModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextFree {
    void operator()(llama_context* context) const { llama_free(context); }
};

// Every logit of the answer positions of a random token sequence, its prompt decoded in one batch
// and its answer in batches of `batchSize`, on two threads unless told (the cleaner's on two cores).
std::vector<float> answerLogits(llama_model* model, int promptLength, int batchSize, int threads = 2)
{
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 1024;
    params.n_batch = 512;
    params.n_threads = params.n_threads_batch = threads;
    const std::unique_ptr<llama_context, ContextFree> context(llama_init_from_model(model, params));
    EXPECT_NE(context, nullptr);
    if (context == nullptr)
        return {};
    const int vocabularySize = llama_vocab_n_tokens(llama_model_get_vocab(model));
    std::mt19937 random(11);
    std::vector<llama_token> tokens(promptLength + answerLength);
    for (llama_token& token : tokens)
        token = static_cast<llama_token>(100 + random() % 20000);

    llama_batch batch = llama_batch_init(512, 0, 1);
    auto decode = [&](int from, int to, bool allLogits) {
        batch.n_tokens = 0;
        for (int position = from; position < to; ++position) {
            const int i = batch.n_tokens++;
            batch.token[i] = tokens[static_cast<std::size_t>(position)];
            batch.pos[i] = position;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = allLogits || position == to - 1;
        }
        EXPECT_EQ(llama_decode(context.get(), batch), 0);
    };
    std::vector<float> logits;
    decode(0, promptLength, false);
    for (int position = promptLength; position < promptLength + answerLength; position += batchSize) {
        decode(position, std::min(position + batchSize, promptLength + answerLength), true);
        for (int i = 0; i < batch.n_tokens; ++i) {
            const float* row = llama_get_logits_ith(context.get(), i);
            logits.insert(logits.end(), row, row + vocabularySize);
        }
    }
    llama_batch_free(batch);
    return logits;
}

// How many logits differ at all, bit for bit: equal floats, not close ones.
std::size_t differing(const std::vector<float>& logits, const std::vector<float>& expected)
{
    EXPECT_EQ(logits.size(), expected.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(logits.size(), expected.size()); ++i)
        count += logits[i] != expected[i];
    return count;
}

TEST(BatchRoundingTest, TheCleanersBatchesRoundAsOneTokenAtATime)
{
    const CleanupTestModels& models = CleanupTestModels::get();
    ASSERT_TRUE(models.failure().empty()) << models.failure();
    LlamaBackend::ensureInitialized();
    const std::unique_ptr<llama_model, ModelFree> model(
        llama_model_load_from_file(models.repacked().c_str(), llama_model_default_params()));
    ASSERT_NE(model, nullptr);
    const auto vocabularySize = static_cast<std::size_t>(llama_vocab_n_tokens(llama_model_get_vocab(model.get())));

    // A dictation's answer, and a long one past 256 positions.
    bool batchedKernelsReached = false;
    for (const int promptLength : {60, 260}) {
        SCOPED_TRACE("prompt of " + std::to_string(promptLength));
        const std::vector<float> oneByOne = answerLogits(model.get(), promptLength, 1);
        ASSERT_EQ(oneByOne.size(), answerLength * vocabularySize);
        for (int size = 2; size <= CleanupEngine::largestExactBatch; ++size) {
            SCOPED_TRACE("batches of " + std::to_string(size));
            EXPECT_EQ(differing(answerLogits(model.get(), promptLength, size), oneByOne), 0u);
        }
        // Plain decoding is one answer whatever number of threads the core lease grants.
        EXPECT_EQ(differing(answerLogits(model.get(), promptLength, 1, 1), oneByOne), 0u);
        // Whether a larger batch rounds differently, as the batched kernels do on most processors:
        // only then do the equalities above show that the cleaner's batches stay clear of them.
        batchedKernelsReached = batchedKernelsReached
            || differing(answerLogits(model.get(), promptLength, CleanupEngine::largestExactBatch + 1), oneByOne) > 0;
    }
    if (!batchedKernelsReached)
        GTEST_SKIP() << "the cleaner's batches round exactly, but this processor's batched kernels round as single "
                        "tokens too (batches of " << CleanupEngine::largestExactBatch + 1
                     << "), so the test cannot show that the cleaner's batches stay clear of them";
}

} // namespace
} // namespace lirra::cleanup
