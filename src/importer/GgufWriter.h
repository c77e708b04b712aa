#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ggml.h>

namespace lirra::importer {

// One tensor of a network file: its PyTorch shape (outermost first), the type it is stored
// as, and how to get its float32 values when its turn comes.
struct PlannedTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    ggml_type type = GGML_TYPE_F32;
    std::function<std::vector<float>()> values;
};

// Writes one GGUF file (version 3, 32-byte alignment) in the layout of llama.cpp's gguf-py
// writer: general.architecture, general.name and audrel.format_version first, then the keys
// in the order they are set (each under the architecture's prefix), general.quantization_version
// last when a tensor is quantised; tensors in the order given, their data produced, converted
// with ggml's quantisation functions and written one at a time.
class GgufWriter {
public:
    GgufWriter(const std::string& architecture, const std::string& name);

    void u32(const std::string& key, std::uint32_t value);
    void i32(const std::string& key, std::int32_t value);
    void f32(const std::string& key, float value);
    void boolean(const std::string& key, bool value);
    void string(const std::string& key, const std::string& value);
    void u32Array(const std::string& key, const std::vector<std::uint32_t>& values);

    // `written` hears each tensor's element count once it is on disk.
    void write(const std::filesystem::path& path, const std::vector<PlannedTensor>& tensors,
        const std::function<void(std::uint64_t)>& written) const;

private:
    void key(const std::string& fullName, std::uint32_t type, const std::string& value);

    std::string architecture_;
    std::vector<std::string> keys_; // serialised key-value records
};

} // namespace lirra::importer
