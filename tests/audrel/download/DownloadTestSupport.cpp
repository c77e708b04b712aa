/*
 * Helpers for the download tests: reading and writing whole files, building small placeholder
 * model contents, and producing a real mel-preprocessor GGUF file in memory.
 */
#include "DownloadTestSupport.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <unistd.h>

namespace audrel::testing {

// Reads the file byte for byte; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // Parent folders are created first, and the file is truncated so old content never remains.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string tinyModel(const std::string& name, std::size_t bytes)
{
    // The content starts with "GGUF", then the name, then a colon, and is padded with letters
    // cycling by position. For example, tinyModel("Decoder", 4096) starts "GGUFDecoder:" (12
    // characters) and then 'm', since 12 % 26 = 12.
    std::string content = "GGUF" + name + ":";
    while (content.size() < bytes)
        content += static_cast<char>('a' + content.size() % 26);
    // Cuts the header when bytes is shorter than it; for example, bytes = 2 gives "GG".
    content.resize(bytes);
    return content;
}

std::string melNetworkFile()
{
    constexpr int winLength = 400;
    constexpr int nMels = 128;
    constexpr int bins = 257;
    // Room for the float data, 4 × (400 + 128 × 257) = 133184 bytes, plus four tensor overheads
    // and 4096 bytes of slack.
    ggml_context* data = ggml_init({std::size_t(4) * (winLength + nMels * bins) + 4 * ggml_tensor_overhead() + 4096, nullptr, false});
    gguf_context* gguf = gguf_init_empty();
    gguf_set_val_str(gguf, "general.architecture", "audrel.mel");
    gguf_set_val_str(gguf, "general.name", "download test preprocessor");
    gguf_set_val_u32(gguf, "audrel.format_version", 1);
    gguf_set_val_u32(gguf, "audrel.mel.sample_rate", 16000);
    gguf_set_val_u32(gguf, "audrel.mel.n_fft", 512);
    gguf_set_val_u32(gguf, "audrel.mel.win_length", winLength);
    gguf_set_val_u32(gguf, "audrel.mel.hop_length", 160);
    gguf_set_val_u32(gguf, "audrel.mel.n_mels", nMels);
    gguf_set_val_f32(gguf, "audrel.mel.preemphasis", 0.97f);
    gguf_set_val_f32(gguf, "audrel.mel.log_guard", std::ldexp(1.0f, -24));
    gguf_set_val_f32(gguf, "audrel.mel.std_epsilon", 1e-5f);
    gguf_set_val_str(gguf, "audrel.mel.stft_pad_mode", "constant");
    gguf_set_val_bool(gguf, "audrel.mel.length_includes_last_frame", false);

    ggml_tensor* window = ggml_new_tensor_1d(data, GGML_TYPE_F32, winLength);
    ggml_set_name(window, "preprocessor.featurizer.window");
    for (int n = 0; n < winLength; ++n)
        static_cast<float*>(window->data)[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (winLength - 1)));
    ggml_tensor* filters = ggml_new_tensor_2d(data, GGML_TYPE_F32, bins, nMels);
    ggml_set_name(filters, "preprocessor.featurizer.fb");
    for (int i = 0; i < nMels * bins; ++i)
        static_cast<float*>(filters->data)[i] = (i % bins) / 2 == (i / bins) ? 0.5f : 0.0f;
    gguf_add_tensor(gguf, window);
    gguf_add_tensor(gguf, filters);

    char pattern[] = "/tmp/lirra-download-mel-XXXXXX";
    // mkstemp creates a unique file. Its descriptor is closed at once because gguf_write_to_file
    // writes by path.
    const int descriptor = ::mkstemp(pattern);
    if (descriptor >= 0)
        ::close(descriptor);
    const bool written = descriptor >= 0 && gguf_write_to_file(gguf, pattern, false);
    gguf_free(gguf);
    ggml_free(data);
    // The temporary file is read back and then removed. An empty result, whether from a failed
    // create or a failed write, is reported by throwing.
    std::string bytes = written ? readFile(pattern) : std::string();
    ::unlink(pattern);
    if (bytes.empty())
        throw std::runtime_error("could not write the test preprocessor");
    return bytes;
}

} // namespace audrel::testing
