#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ggml_backend_buffer;
struct ggml_context;
struct ggml_tensor;
struct gguf_context;

namespace audrel::ml {

// A network file opened for loading: typed reads of the architecture's keys, and tensors
// fetched by their checkpoint name and checked against the expected shape. The weights live
// in one ggml context owned by this object (its tensors point into the file, mapped read-only
// into memory, through a CPU backend buffer), so networks keep it alive for their lifetime.
// Every failure is a ModelError naming the file and what is wrong with it.
class GgufFile {
public:
    // Fails when the file is missing, is not GGUF, or its general.architecture differs from
    // `expectedArchitecture`; an empty `expectedArchitecture` accepts any (openModel dispatches
    // on what it finds).
    static std::shared_ptr<GgufFile> open(const std::filesystem::path& path, std::string_view expectedArchitecture);
    ~GgufFile();
    GgufFile(const GgufFile&) = delete;
    GgufFile& operator=(const GgufFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& architecture() const { return architecture_; }

    // Keys are given without the architecture prefix: u32("block_count") reads
    // "audrel.fastconformer.block_count".
    bool hasKey(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::int32_t i32(std::string_view key) const;
    float f32(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::string string(std::string_view key) const;
    std::vector<std::uint32_t> u32Array(std::string_view key) const;

    // `shape` is in PyTorch order ([out, in]); the GGUF tensor holds it reversed.
    ggml_tensor* tensor(const std::string& name, const std::vector<std::int64_t>& shape) const;
    ggml_tensor* optionalTensor(const std::string& name, const std::vector<std::int64_t>& shape) const;

    ggml_context* weights() const { return weights_; }

private:
    GgufFile() = default;
    std::string fullKey(std::string_view key) const;
    std::int64_t keyIndex(std::string_view key) const;

    std::filesystem::path path_;
    std::string architecture_;
    gguf_context* gguf_ = nullptr;
    ggml_context* weights_ = nullptr;
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    ggml_backend_buffer* buffer_ = nullptr;
};

} // namespace audrel::ml
