/*
 * Checks a user-chosen model file by loading only its vocabulary with llama.cpp and testing its
 * embedded chat template for Qwen3's markers. Each failure becomes a LocalModelFileError, whose
 * description gives the message shown to the user.
 */
#include "cleanup/LocalModelFile.h"

#include <memory>

#include <llama.h>

#include "cleanup/LlamaBackend.h"

namespace lirra::cleanup {

std::string LocalModelFileError::description() const
{
    switch (reason_) {
    case Reason::unreadable: return "This file could not be opened as a language model. Choose a model file in GGUF format.";
    case Reason::notQwen3Chat:
        return "This model does not use the Qwen3 chat format that cleanup needs. Choose a Qwen3 model in GGUF format.";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

bool LocalModelFile::isQwen3ChatTemplate(std::string_view chatTemplate)
{
    // All four markers must appear; their order and count are not checked.
    for (const std::string_view marker : { "<|im_start|>", "<|im_end|>", "<think>", "</think>" })
        if (chatTemplate.find(marker) == std::string_view::npos)
            return false;
    return true;
}

void LocalModelFile::check(const std::filesystem::path& file)
{
    LlamaBackend::ensureInitialized();
    llama_model_params parameters = llama_model_default_params();
    parameters.vocab_only = true;
    // The deleter frees the model on every exit, the throws below included.
    const std::unique_ptr<llama_model, decltype(&llama_model_free)> model(
        llama_model_load_from_file(file.c_str(), parameters), &llama_model_free);
    if (!model)
        throw LocalModelFileError(LocalModelFileError::Reason::unreadable);
    // A null name asks for the default template; a file without one gives null, which counts as
    // notQwen3Chat.
    const char* chatTemplate = llama_model_chat_template(model.get(), nullptr);
    if (chatTemplate == nullptr || !isQwen3ChatTemplate(chatTemplate))
        throw LocalModelFileError(LocalModelFileError::Reason::notQwen3Chat);
}

} // namespace lirra::cleanup
