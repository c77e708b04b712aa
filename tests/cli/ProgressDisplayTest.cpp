/*
 * Checks the command-line progress display. The static bar turns a fraction into a fixed-width bar
 * with a percentage, clamping out-of-range values. A display instance writes model-preparation
 * phases either as plain lines or as one terminal line that is redrawn in place. Each display test
 * writes into an in-memory stream and reads it only after the display's scope has closed, so
 * anything written when the display is destroyed is included.
 */
#include "cli/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using lirra::ModelPreparationProgress;
using lirra::cli::ProgressDisplay;

namespace {

// What a display wrote into a memory stream.
class Captured {
public:
    // The initialiser hands open_memstream the addresses of buffer_ and size_. Those two are
    // declared before stream_, so their default values are set first and are not written over
    // after the stream has set them.
    Captured() : stream_(open_memstream(&buffer_, &size_)) {}
    ~Captured()
    {
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE* stream() const { return stream_; }
    std::string text()
    {
        // Flushing makes buffer_ and size_ match everything written so far.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

} // namespace

TEST(ProgressDisplayTest, BarFillsWithTheFractionAndClamps)
{
    EXPECT_EQ(ProgressDisplay::bar(0, 10), "[>         ]   0%");
    EXPECT_EQ(ProgressDisplay::bar(0.5, 10), "[=====>    ]  50%");
    EXPECT_EQ(ProgressDisplay::bar(1, 10), "[==========] 100%");
    // Fractions above 1 and below 0 clamp to the full and empty bars.
    EXPECT_EQ(ProgressDisplay::bar(7, 10), "[==========] 100%");
    EXPECT_EQ(ProgressDisplay::bar(-1, 10), "[>         ]   0%");
}

TEST(ProgressDisplayTest, PlainOutputPrintsPhasesAndEveryTenthOnce)
{
    Captured out;
    {
        ProgressDisplay display(out.stream(), false, "parakeet");
        display.update(ModelPreparationProgress::downloading(std::nullopt));
        // Trace: 0.0 prints 0%; 0.01 and 0.05 stay in that tenth; 0.12 prints 10% and 0.13 does
        // not; 0.5 prints 50%; 0.49 falls back and prints nothing; 1.0 prints 100%. The repeated
        // loading phase is printed once.
        for (double f : { 0.0, 0.01, 0.05, 0.12, 0.13, 0.5, 0.49, 1.0 })
            display.update(ModelPreparationProgress::downloading(f));
        display.update(ModelPreparationProgress::loading());
        display.update(ModelPreparationProgress::loading());
    }
    EXPECT_EQ(out.text(),
        "parakeet: Downloading\n"
        "parakeet: Downloading 0%\n"
        "parakeet: Downloading 10%\n"
        "parakeet: Downloading 50%\n"
        "parakeet: Downloading 100%\n"
        "parakeet: Loading model\n");
}

TEST(ProgressDisplayTest, TerminalOutputRedrawsOneLineAndEndsIt)
{
    Captured out;
    {
        // In terminal mode each update starts with a carriage return and ends with the
        // erase-to-end-of-line escape, and a newline follows only when the display is destroyed.
        ProgressDisplay display(out.stream(), true, "m");
        display.update(ModelPreparationProgress::downloading(0.25));
        display.update(ModelPreparationProgress::loading());
    }
    const std::string text = out.text();
    EXPECT_EQ(text,
        "\rm: Downloading " + ProgressDisplay::bar(0.25) + "\033[K"
        "\rm: Loading model\033[K\n");
}
