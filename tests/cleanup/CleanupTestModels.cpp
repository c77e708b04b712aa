/*
 * Builds every tiny test model once per process in a per-process temporary directory. The first
 * call to get() constructs a static instance whose constructor runs the Python generator as one
 * shell command, then quantises the small model into the repacked one. A failure is stored in
 * failure_ rather than thrown, so each fixture's SetUp can assert on it. The directory is removed
 * when the static instance is destroyed at exit.
 */
#include "CleanupTestModels.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <llama.h>

namespace fs = std::filesystem;

namespace lirra::cleanup::testing {

namespace {

// Quotes text for the shell. An embedded single quote closes the quoting, adds an escaped quote
// and reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// A padding entry of the vocabulary that the long-piece model renames.
constexpr int longPieceToken = 151700;

} // namespace

const CleanupTestModels& CleanupTestModels::get()
{
    // A function-local static is built on the first call only, and later calls share it.
    static CleanupTestModels models;
    return models;
}

CleanupTestModels::CleanupTestModels()
    : root_(fs::path(::testing::TempDir()) / ("lirra-cleanup-" + std::to_string(::getpid()) + "-models"))
{
    // Clears anything left under the same name before the models are written.
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto model = [this](const char* file, const std::string& pieces) {
        // With no pieces only the --model flag is added, as for random.gguf and small.gguf, which
        // carry no planted answer.
        return " --model " + quoted((root_ / file).string()) + (pieces.empty() ? "" : " " + pieces);
    };
    const std::string generator = quoted(LIRRA_TEST_PYTHON3) + " " + quoted(LIRRA_SOURCE_DIR "/tools/make_cleanup_model.py")
        + " --vocab " + quoted(LIRRA_QWEN_VOCAB) + " --dtype f16";
    // The steps are joined with &&, so the first failing step stops the rest and std::system
    // reports non-zero.
    const std::string command = generator
        + " --rename " + std::to_string(longPieceToken) + "=" + longPieceText()
        + model("answer.gguf", "Please Ġsend Ġthe Ġfile . '<|im_end|>'")
        + model("meeting.gguf", "So ĠI Ġthink Ġwe Ġshould Ġmove Ġthe Ġmeeting Ġto ĠThursday . '<|im_end|>'")
        + model("refusal.gguf", "I Ġcan \"'t\" Ġhelp Ġwith Ġthat . '<|im_end|>'")
        + model("silent.gguf", "'<|im_end|>'")
        + model("endless.gguf", "Ġa Ġa")
        + model("long-piece.gguf", "Ok " + longPieceText() + " '<|im_end|>'")
        + model("broken-text.gguf", "â '<|im_end|>'")
        + model("random.gguf", "")
        + " && " + generator + " --qwen3-chat-template" + model("chat.gguf", "Please Ġsend Ġthe Ġfile . '<|im_end|>'")
        + " && " + generator + " --size small" + model("small.gguf", "");
    const fs::path log = root_ / "generator.log";
    // Output goes to a log that is read back into failure_ only when the command fails.
    if (std::system((command + " > " + quoted(log.string()) + " 2>&1").c_str()) != 0) {
        std::ifstream text(log);
        failure_ = "the model generator failed: " + command + "\n"
            + std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
        // Returning here skips quantisation, since small.gguf may not exist.
        return;
    }
    quantizeToQ4K(root_ / "small.gguf", repacked());
}

void CleanupTestModels::quantizeToQ4K(const fs::path& from, const fs::path& to)
{
    llama_model_quantize_params params = llama_model_quantize_default_params();
    params.ftype = LLAMA_FTYPE_MOSTLY_Q4_K_M;
    params.pure = true; // every matrix Q4_K, none of Q4_K_M's Q6_K exceptions
    if (llama_model_quantize(from.c_str(), to.c_str(), &params) != 0)
        failure_ = "quantising " + from.string() + " to Q4_K failed";
}

std::filesystem::path CleanupTestModels::vocabularyOnly()
{
    return LIRRA_QWEN_VOCAB;
}

CleanupTestModels::~CleanupTestModels()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(root_, ignored);
}

} // namespace lirra::cleanup::testing
