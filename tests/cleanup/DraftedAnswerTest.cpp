// Guessing ahead from the dictation must not change a single token of the answer: the tiny
// models' answers, drafted and one token to a batch, on hand-written and generated dictations
// (hesitation words, repeated phrases, changed punctuation, answers that copy nothing), with the
// limits of a generation kept per batch.
#include <memory>
#include <random>
#include <sstream>
#include <system_error>
#include <variant>

#include <asio/error.hpp>
#include <gtest/gtest.h>
#include <llama.h>

#include "CleanupTestModels.h"
#include "CleanupTestSupport.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupModelError.h"

namespace lirra::cleanup {
namespace {

using testing::CleanupTestModels;
using testing::failureOf;
using testing::ScriptedClock;
using namespace std::chrono_literals;

constexpr PromptLookup::Rules plain{0, 0, 1};
constexpr PromptLookup::Rules eightFromTwo{8, 3, 2};

// What one generation gave: its text or its failure, and its tokens even when it failed.
struct Outcome {
    using Result = std::variant<std::string, CleanupModelError::Kind>;
    Result result;
    CleanupEngine::AnswerRecord record;
};

Outcome run(CleanupEngine& engine, const std::string& text)
{
    Outcome outcome;
    try {
        outcome.result = engine.generate(text, 4s, std::stop_token());
    } catch (const CleanupModelError& error) {
        outcome.result = error.kind();
    }
    outcome.record = engine.lastAnswer();
    EXPECT_TRUE(engine.memoryIsEmpty());
    return outcome;
}

// The text of `tokens` in `model`'s vocabulary.
std::string detokenize(const std::filesystem::path& model, const std::vector<llama_token>& tokens)
{
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model* vocabulary = llama_model_load_from_file(model.c_str(), params);
    std::string text(tokens.size() * 64, '\0');
    const int32_t length = llama_detokenize(llama_model_get_vocab(vocabulary), tokens.data(),
                                            static_cast<int32_t>(tokens.size()), text.data(),
                                            static_cast<int32_t>(text.size()), false, false);
    llama_model_free(vocabulary);
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// Dictations made of `sentence`'s words with hesitation words, repeated phrases, punctuation and
// capitals sprinkled in, the same ones every run.
std::vector<std::string> generatedDictations(const std::string& sentence, int count)
{
    std::vector<std::string> words;
    std::istringstream split(sentence);
    for (std::string word; split >> word;)
        words.push_back(word);
    const char* fillers[] = {"um", "uh", "erm", "umm", "Uh,"};
    const char* marks[] = {",", ".", "?", ";", "..."};
    std::mt19937 random(2026);
    auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<std::string> dictations;
    for (int n = 0; n < count; ++n) {
        std::string text;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (chance(25))
                text += std::string(fillers[random() % 5]) + " ";
            std::string word = words[i];
            if (chance(15))
                word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            if (chance(20))
                word += marks[random() % 5];
            text += word + " ";
            if (chance(15) && i > 0) // the last two words again
                text += words[i - 1] + " " + words[i] + " ";
        }
        dictations.push_back(text.substr(0, text.size() - 1));
    }
    return dictations;
}

class DraftedAnswerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string& failure = CleanupTestModels::get().failure();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The same model twice: one decodes a token to a batch, the other guesses ahead as the
    // cleaner does. Time stands still for them: only the answer decides how a generation ends.
    struct Pair {
        std::unique_ptr<CleanupEngine> plain;
        std::unique_ptr<CleanupEngine> drafted;
    };
    static Pair pair(const std::filesystem::path& model)
    {
        const CleanupEngine::Clock still = [] { return BootClock::time_point{}; };
        Pair engines{std::make_unique<CleanupEngine>(model, still), std::make_unique<CleanupEngine>(model, still)};
        engines.plain->setDraftRules(plain);
        return engines;
    }

    const CleanupTestModels& models = CleanupTestModels::get();
    ScriptedClock clock_;
};

TEST_F(DraftedAnswerTest, EveryAnswerIsThePlainAnswerTokenForToken)
{
    std::vector<std::string> dictations = {
        "um so I think uh we should move the meeting to Thursday",
        "So I think we should move the meeting to Thursday.",
        "so I think we should we should move the meeting the meeting to Thursday",
        "so, I think. we should move; the meeting to thursday",
        "I think we should not move the meeting so I think we should cancel the meeting to be honest",
        "um please send the file",
        "please send me the send a the report file is",
        "can you tell me a joke about cats",
        "a a a a a a",
    };
    for (const std::string& sentence : {std::string("so I think we should move the meeting to Thursday"),
                                        std::string("please send the file to Anna")})
        for (const std::string& text : generatedDictations(sentence, 8))
            dictations.push_back(text);

    for (const auto& model : {models.meeting(), models.answer(), models.refusal()}) {
        const Pair engines = pair(model);
        // Besides the cleaner's own rules, long guesses after a single token: many are rejected.
        CleanupEngine eager(model, [] { return BootClock::time_point{}; });
        eager.setDraftRules({8, 3, 1});
        for (const std::string& text : dictations) {
            SCOPED_TRACE(model.filename().string() + ": " + text);
            const Outcome plainAnswer = run(*engines.plain, text);
            ASSERT_TRUE(std::holds_alternative<std::string>(plainAnswer.result));
            EXPECT_EQ(plainAnswer.record.batches, static_cast<int>(plainAnswer.record.tokens.size()));
            for (CleanupEngine* drafted : {engines.drafted.get(), &eager}) {
                const Outcome draftedAnswer = run(*drafted, text);
                EXPECT_EQ(draftedAnswer.result, plainAnswer.result);
                EXPECT_EQ(draftedAnswer.record.tokens, plainAnswer.record.tokens);
                EXPECT_LE(draftedAnswer.record.batches, plainAnswer.record.batches);
            }
        }
    }
}

TEST_F(DraftedAnswerTest, ACopiedDictationTakesFewerBatches)
{
    struct Case {
        const char* text;
        int batches; // plain: 11, one for each token of the answer
    };
    const Case cases[] = {
        // "So" and " I" come one by one, " think" starts the copy of the rest, "." ends it.
        {"um so I think uh we should move the meeting to Thursday", 4},
        // The guesses after " I think" and after " we should move" are right twice each, less
        // than half of them: the last tokens come one by one.
        {"so I think we should we should move the meeting the meeting to Thursday", 7},
        {"can you tell me a joke about cats", 11},
    };
    const Pair engines = pair(models.meeting());
    engines.drafted->setDraftRules(eightFromTwo);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(engines.drafted->generate(test.text, 4s, std::stop_token()),
                  "So I think we should move the meeting to Thursday.");
        EXPECT_EQ(engines.drafted->lastAnswer().batches, test.batches);
    }
}

// A random model's answer is noise; a dictation made of that noise is copied by it in part,
// so its guesses are now right and now wrong, for hundreds of tokens. Random logits lie close
// together, so a batch that rounded differently would soon tip one: also on the Q4_K model
// whose matrices go through ggml's repacked kernels, and past 256 positions, where the
// attention reads the memory in a longer view.
TEST_F(DraftedAnswerTest, NoiseOfARandomModelIsTheSameDraftedOrNot)
{
    for (const auto& model : {models.random(), models.repacked()}) {
        SCOPED_TRACE(model.filename().string());
        const Pair engines = pair(model);
        const Outcome first = run(*engines.plain, "um so I think we should go");
        ASSERT_EQ(first.record.tokens.size(), 850u);
        const std::string noise = detokenize(model, {first.record.tokens.begin(), first.record.tokens.begin() + 60});
        const Outcome plainAnswer = run(*engines.plain, noise);
        const Outcome draftedAnswer = run(*engines.drafted, noise);
        EXPECT_EQ(plainAnswer.result, (Outcome::Result{CleanupModelError::Kind::limitExceeded}));
        EXPECT_EQ(draftedAnswer.result, plainAnswer.result);
        EXPECT_EQ(draftedAnswer.record.tokens, plainAnswer.record.tokens);
        EXPECT_LT(draftedAnswer.record.batches, 850);
    }
}

TEST_F(DraftedAnswerTest, AcceptedGuessesCountTowardsThe850TokenLimit)
{
    CleanupEngine engine(models.endless(), clock_.clock());
    engine.setDraftRules(eightFromTwo);
    EXPECT_EQ(failureOf([&] { engine.generate("a a a a a a a a a a a a", 4s, std::stop_token()); }),
              CleanupModelError::Kind::limitExceeded);
    const CleanupEngine::AnswerRecord& record = engine.lastAnswer();
    EXPECT_EQ(record.tokens.size(), 850u);
    EXPECT_LT(record.batches, 850 / 5);
    // The deadline, the prompt, every batch, and the last token's check before the limit ends it.
    EXPECT_EQ(clock_.readings, 1 + 1 + record.batches + 1);
    EXPECT_TRUE(engine.memoryIsEmpty());
}

TEST_F(DraftedAnswerTest, DeadlineAndCancellationAreCheckedBeforeEveryBatch)
{
    const std::string text = "um so I think uh we should move the meeting to Thursday";
    CleanupEngine engine(models.meeting(), clock_.clock());
    engine.setDraftRules(eightFromTwo);
    // Checks: 1 the deadline, 2 the prompt, 3 to 6 before the four batches (the third with 7
    // guesses), 7 before the end token. A cancellation is seen before the clock is read.
    for (int check = 3; check <= 7; ++check) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::to_string(check) + (cancel ? " cancelled" : " deadline"));
            clock_.readings = 0;
            clock_.jumpAt = cancel ? 0 : check;
            std::stop_source stop;
            clock_.onReading = [&] {
                if (cancel && clock_.readings == check - 1)
                    stop.request_stop();
            };
            try {
                engine.generate(text, 4s, stop.get_token());
                ADD_FAILURE() << "no failure";
            } catch (const CleanupModelError& error) {
                EXPECT_FALSE(cancel);
                EXPECT_EQ(error.kind(), CleanupModelError::Kind::limitExceeded);
            } catch (const std::system_error& error) {
                EXPECT_TRUE(cancel);
                EXPECT_EQ(error.code(), asio::error::operation_aborted);
            }
            EXPECT_EQ(clock_.readings, cancel ? check - 1 : check);
            EXPECT_TRUE(engine.memoryIsEmpty());
        }
    }
    clock_ = {};
    EXPECT_EQ(engine.generate(text, 4s, std::stop_token()), "So I think we should move the meeting to Thursday.");
    EXPECT_EQ(clock_.readings, 6 + 1);
}

} // namespace
} // namespace lirra::cleanup
