// The cleaner as the dictation session sees it: which texts reach the model, loading and
// unloading, and cancellation of the caller while the model answers, on a real io_context.
#include <system_error>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "CleanupTestModels.h"
#include "CleanupTestSupport.h"
#include "cleanup/CleanupModelError.h"
#include "cleanup/LocalDictationCleaner.h"

namespace lirra::cleanup {
namespace {

using testing::CleanupTestModels;
using testing::failureOf;

// Each test gets its own io_context, cancellation signal and counted clock readings.
class LocalDictationCleanerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string& failure = CleanupTestModels::get().failure();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    std::shared_ptr<LocalDictationCleaner> makeCleaner()
    {
        // The clock counts each reading. At cancelAtReading_ it emits a terminal cancellation on
        // signal_, which run binds to the operation. From jumpAtReading_ on, it reads an hour past
        // start. A zero disables either behaviour, because the count is already 1 at the first
        // comparison.
        return LocalDictationCleaner::make(io_.get_executor(), LocalDictationCleaner::defaultTimeLimit, [this] {
            ++readings_;
            if (readings_ == cancelAtReading_)
                signal_.emit(asio::cancellation_type::terminal);
            return start_ + (readings_ >= jumpAtReading_ && jumpAtReading_ > 0 ? std::chrono::hours(1) : BootClock::duration{});
        });
    }

    template <typename T>
    T run(asio::awaitable<T> operation)
    {
        // Drives io_ until the operation finishes and rethrows any exception it ended with.
        return testing::runToEnd(io_, std::move(operation), signal_);
    }

    const CleanupTestModels& models = CleanupTestModels::get();
    asio::io_context io_;
    asio::cancellation_signal signal_;
    BootClock::time_point start_ = BootClock::now();
    int readings_ = 0;
    int cancelAtReading_ = 0;
    int jumpAtReading_ = 0;
};

// An empty text, a link, a quotation, non-English text and fillers alone are each returned
// unchanged with no model loaded. The clock is never read.
TEST_F(LocalDictationCleanerTest, TextTheModelMustNotSeeComesBackUnchangedWithoutAModel)
{
    const auto cleaner = makeCleaner();
    for (const char* text : {"", "um see www.example.org", "um he said \"go\"", "um je pense que nous devrions partir demain",
                             "um uh", "umm, erm..."}) {
        EXPECT_EQ(run(cleaner->clean(text)), text) << text;
    }
    EXPECT_EQ(readings_, 0);
}

// English text needs a model, so without one clean fails as unavailable.
TEST_F(LocalDictationCleanerTest, EnglishTextWithoutAModelIsUnavailable)
{
    const auto cleaner = makeCleaner();
    EXPECT_EQ(failureOf([&] { run(cleaner->clean("um so I think we should go")); }), CleanupModelError::Kind::unavailable);
}

TEST_F(LocalDictationCleanerTest, EnglishTextGetsTheModelsAnswerAsItIs)
{
    const auto cleaner = makeCleaner();
    run(cleaner->load(models.answer()));
    EXPECT_EQ(run(cleaner->clean("um please send the file")), "Please send the file.");
}

// While a model is loaded, a further load is ignored, even one whose path does not exist. After
// unload, clean is unavailable again, and a new load takes effect: the silent model's answer is
// empty.
TEST_F(LocalDictationCleanerTest, SecondLoadKeepsTheFirstModelUntilUnload)
{
    const auto cleaner = makeCleaner();
    run(cleaner->load(models.answer()));
    run(cleaner->load(models.silent()));
    run(cleaner->load("/nonexistent/model.gguf"));
    EXPECT_EQ(run(cleaner->clean("um please send the file")), "Please send the file.");

    run(cleaner->unload());
    EXPECT_EQ(failureOf([&] { run(cleaner->clean("um please send the file")); }), CleanupModelError::Kind::unavailable);
    run(cleaner->load(models.silent()));
    EXPECT_EQ(run(cleaner->clean("um please send the file")), "");
}

TEST_F(LocalDictationCleanerTest, ModelThatCannotLoadLeavesNoModel)
{
    const auto cleaner = makeCleaner();
    // A load that fails reports unavailable and leaves no model behind.
    EXPECT_EQ(failureOf([&] { run(cleaner->load("/nonexistent/model.gguf")); }), CleanupModelError::Kind::unavailable);
    EXPECT_EQ(failureOf([&] { run(cleaner->clean("um please send the file")); }), CleanupModelError::Kind::unavailable);
}

TEST_F(LocalDictationCleanerTest, CancellationOfTheCallerStopsTheAnswerAndTheNextCleanWorks)
{
    const auto cleaner = makeCleaner();
    run(cleaner->load(models.answer()));
    cancelAtReading_ = 4; // while the second answer token is chosen
    try {
        run(cleaner->clean("um please send the file"));
        ADD_FAILURE() << "not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // The count stops at 4, so the clock is not read again once the cancellation is seen.
    EXPECT_EQ(readings_, 4);
    // The engine is usable again after the cancelled answer.
    EXPECT_EQ(run(cleaner->clean("um please send the file")), "Please send the file.");
}

TEST_F(LocalDictationCleanerTest, CleanAfterATimedOutCleanWorks)
{
    const auto cleaner = makeCleaner();
    run(cleaner->load(models.answer()));
    // From the fourth reading on, time is past the deadline, so the clean fails with
    // limitExceeded.
    jumpAtReading_ = 4;
    EXPECT_EQ(failureOf([&] { run(cleaner->clean("um please send the file")); }), CleanupModelError::Kind::limitExceeded);
    // With the jump disabled, later readings return start even though readings_ keeps counting.
    jumpAtReading_ = 0;
    EXPECT_EQ(run(cleaner->clean("um please send the file")), "Please send the file.");
}

} // namespace
} // namespace lirra::cleanup
