#pragma once

#include <filesystem>
#include <string>

namespace lirra::cleanup::testing {

// Tiny random-weight Qwen3 models with the real Qwen vocabulary, generated once per test run by
// tools/make_cleanup_model.py. Each "answer" model's greedy answer is planted in its weights.
class CleanupTestModels {
public:
    static const CleanupTestModels& get();

    // Answers "Please send the file." to any prompt.
    std::filesystem::path answer() const { return root_ / "answer.gguf"; }
    // Answers "So I think we should move the meeting to Thursday." to any prompt: a dictation
    // about that meeting is copied, one about anything else is not.
    std::filesystem::path meeting() const { return root_ / "meeting.gguf"; }
    // Answers "I can't help with that." to any prompt, as a model that refuses to clean.
    std::filesystem::path refusal() const { return root_ / "refusal.gguf"; }
    // Ends at once: the answer is empty.
    std::filesystem::path silent() const { return root_ / "silent.gguf"; }
    // Answers " a a a ..." and never ends.
    std::filesystem::path endless() const { return root_ / "endless.gguf"; }
    // Answers "Ok" and a 200-byte piece (longer than the first buffer for a piece).
    std::filesystem::path longPiece() const { return root_ / "long-piece.gguf"; }
    // Answers a lone UTF-8 lead byte.
    std::filesystem::path brokenText() const { return root_ / "broken-text.gguf"; }
    // The answer model with Qwen3's chat template, as a published Qwen3 file carries one.
    std::filesystem::path chat() const { return root_ / "chat.gguf"; }
    // The vocabulary alone, with the chat template of Qwen2 (no reasoning tags): not a model.
    static std::filesystem::path vocabularyOnly();
    // Every weight random: answers noise.
    std::filesystem::path random() const { return root_ / "random.gguf"; }
    // Random and 256 wide, its matrices quantised to Q4_K as a published model's are, which
    // ggml repacks for its batched kernels: answers noise.
    std::filesystem::path repacked() const { return root_ / "repacked.gguf"; }

    static std::string longPieceText() { return std::string(200, 'x'); }

    // Empty when the generator worked.
    const std::string& failure() const { return failure_; }

    ~CleanupTestModels();

private:
    CleanupTestModels();
    void quantizeToQ4K(const std::filesystem::path& from, const std::filesystem::path& to);

    std::filesystem::path root_;
    std::string failure_;
};

} // namespace lirra::cleanup::testing
