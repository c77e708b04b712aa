#pragma once

namespace lirra::cleanup {

// The process-wide set-up of llama.cpp: ggml's backends are loaded (the CPU variant that suits
// this processor, and a GPU backend when one is built beside it), llama.cpp's log goes to the
// journal, and llama_backend_init runs. Everything happens once, whoever asks first.
class LlamaBackend {
public:
    LlamaBackend() = delete;

    static void ensureInitialized();

    // Whether ggml offers a GPU (or integrated GPU) device to offload the model to.
    static bool hasGpu();
};

} // namespace lirra::cleanup
