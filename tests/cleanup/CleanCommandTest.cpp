// `lirra-cli clean` run as a program: the delivered text on stdout, one-line errors on stderr,
// and an exit status of its own for each way the cleanup model can be unusable.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "CleanupTestModels.h"
#include "ModelFileServer.h"
#include "cleanup/CleanupModelStore.h"

namespace fs = std::filesystem;

namespace lirra::cleanup {
namespace {

using testing::CleanupTestModels;

// Holds one finished run of the command; status stays -1 when `run` finds the child did not exit
// normally (for instance, killed by a signal).
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and reaches the program as one argument.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// A file that cannot be opened reads as an empty string, so an absent stdout or stderr capture
// compares equal to "".
std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class CleanCommandTest : public ::testing::Test {
protected:
    // The folder is named after the process id so parallel test processes do not share it, and it
    // is emptied first so leftovers from an earlier run cannot change an outcome.
    CleanCommandTest() : folder_(fs::path(::testing::TempDir()) / ("lirra-clean-command-" + std::to_string(::getpid())))
    {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~CleanCommandTest() override { fs::remove_all(folder_); }

    // An ASSERT failing here ends the test before its body runs, so no case runs without the
    // generated models.
    void SetUp() override
    {
        const std::string& failure = CleanupTestModels::get().failure();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Runs `lirra-cli clean` with its data folder inside the test's folder; `input` goes to stdin.
    Outcome clean(const std::string& arguments, const std::string& input = "") const
    {
        return run("clean " + arguments, input);
    }

    // XDG_DATA_HOME points the program's data folder into the test's folder, so a downloaded model
    // exists only when a test puts one there. `environment` is pasted into the command unquoted,
    // so callers quote its values themselves. stdin, stdout and stderr go through files because
    // std::system offers no pipes.
    Outcome run(const std::string& arguments, const std::string& input = "", const std::string& environment = "") const
    {
        const fs::path in = folder_ / "in", out = folder_ / "out", err = folder_ / "err";
        // The input file is written even when empty, because the command always redirects stdin
        // from it and the "not a model" case below loads it as a model.
        std::ofstream(in, std::ios::binary) << input;
        const std::string command = "env XDG_DATA_HOME=" + quoted((folder_ / "data").string()) + " " + environment + " "
            + quoted(LIRRA_CLI) + " " + arguments + " < " + quoted(in.string()) + " > " + quoted(out.string()) + " 2> "
            + quoted(err.string());
        const int raw = std::system(command.c_str());
        // std::system returns a wait status; only a normal exit yields the program's own status.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
    }

    fs::path folder_;
    const CleanupTestModels& models = CleanupTestModels::get();
};

TEST_F(CleanCommandTest, ModelThatCannotBeUsedEndsTheCommandWithItsOwnStatus)
{
    // The same folder the store derives from XDG_DATA_HOME (data/lirra/models/cleanup), so the
    // status-8 case can put a file where the command looks for it.
    const fs::path downloaded = folder_ / "data" / "lirra" / "models" / "cleanup";
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* message;
    };
    // The order matters: the file written for status 8 stays in place for the third case, and that
    // case's --model names the stdin file, which the earlier runs left empty.
    const Case cases[] = {
        {"nothing downloaded", "'um please send the file'", 7,
         "lirra-cli: Download the cleanup model to enable cleanup.\n"
         "lirra-cli: 'lirra-cli models prepare cleanup' downloads it\n"},
        {"download not verified", "'um please send the file'", 8,
         "lirra-cli: The cleanup download could not be verified. Please download it again.\n"},
        {"not a model", "--model " + quoted((folder_ / "in").string()) + " 'um please send the file'", 9,
         "lirra-cli: The cleanup model could not be loaded. Dictation still works without it.\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.status == 8) {
            asio::io_context io;
            // The io_context is never run; the store is made only to learn the file name it
            // expects.
            const fs::path file = CleanupModelStore::make(io.get_executor(), downloaded)->fileURL();
            fs::create_directories(downloaded);
            // Text of the wrong size and content at the expected name makes verification fail,
            // giving status 8 rather than 7.
            std::ofstream(file) << "not the model";
        }
        const Outcome outcome = clean(test.arguments);
        EXPECT_EQ(outcome.status, test.status);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, test.message);
    }
}

TEST_F(CleanCommandTest, PrintsWhatADictationWouldDeliver)
{
    const std::string answer = "--model " + quoted(models.answer().string());
    struct Case {
        const char* name;
        std::string arguments;
        std::string input;
        std::string out;
        std::string err;
    };
    // The first case passes the words as separate shell arguments and the second passes the text
    // on stdin with surrounding spaces and a newline; both give the same line. The last case gives
    // no --model and has none downloaded, yet exits 0 with the text as typed.
    const Case cases[] = {
        {"accepted answer", answer + " um please send the file", "", "Please send the file.\n", ""},
        {"text on standard input", answer, "  um please send the file\n", "Please send the file.\n", ""},
        {"answer changing a word", answer + " 'um please send the document'", "", "um please send the document\n",
         "lirra-cli: the cleaned text changed more than hesitation sounds; the original text was kept\n"},
        {"answer without end", "--model " + quoted(models.endless().string()) + " 'um please send the file'", "",
         "um please send the file\n", "lirra-cli: Cleanup reached its limit. The original text was kept.\n"},
        {"text the model must not see, no model needed", "'um see www.example.org'", "", "um see www.example.org\n", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Outcome outcome = clean(test.arguments, test.input);
        // Every case exits 0: an answer refused or cut off still delivers the original text, with
        // the reason on stderr.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, test.out);
        EXPECT_EQ(outcome.err, test.err);
    }
}

TEST_F(CleanCommandTest, ModelsPrepareCleanupDownloadsTheModelOnlyWhenItPassesItsCheck)
{
    asio::io_context io;
    const fs::path file = CleanupModelStore::make(io.get_executor(), folder_ / "data" / "lirra" / "models" / "cleanup")->fileURL();

    // With nothing downloaded, --offline ends with status 7, the same status as a clean without a
    // model.
    const Outcome offline = run("models prepare cleanup --offline");
    EXPECT_EQ(offline.status, 7);
    EXPECT_EQ(offline.err, "lirra-cli: the cleanup model is not on this computer and --offline allows no download: "
                           "download it once with 'lirra-cli models prepare cleanup'\n");

    // A mirror serving a file of the right size that is not the model: downloaded with progress,
    // refused by its digest, never put in place.
    testing::ModelFileServer mirror(std::string(static_cast<std::size_t>(CleanupModelStore::byteCount), 'x'));
    // The mirror variable reaches the program through `environment`, with the server's address
    // quoted.
    const Outcome wrong = run("models prepare cleanup", "",
        std::string(CleanupModelSource::mirrorVariable) + "=" + quoted(mirror.url()));
    EXPECT_EQ(wrong.status, 8);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("cleanup: Downloading"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("lirra-cli: The cleanup download could not be verified. Please download it again.\n"),
        std::string::npos) << wrong.err;
    // The refused bytes never appear under the final name.
    EXPECT_FALSE(fs::exists(file));

    const Outcome listed = run("models list");
    EXPECT_EQ(listed.status, 0);
    // The expected line fixes the column padding, so changing the listing's layout breaks this
    // match.
    EXPECT_NE(listed.out.find("cleanup      Kelvora \u00B7 Qwen3 0.6B       not downloaded   " + file.string()),
        std::string::npos) << listed.out;
}

} // namespace
} // namespace lirra::cleanup
