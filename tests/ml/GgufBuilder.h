#pragma once

#include <ggml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Writes small GGUF network files with the gguf API, the way the converter lays them out:
// keys, and tensors given in PyTorch shape order with row-major values.
class GgufBuilder {
public:
    // Sets general.architecture, general.name and audrel.format_version.
    explicit GgufBuilder(const std::string& architecture);

    GgufBuilder& u32(const std::string& key, std::uint32_t value);
    GgufBuilder& i32(const std::string& key, std::int32_t value);
    GgufBuilder& f32(const std::string& key, float value);
    GgufBuilder& boolean(const std::string& key, bool value);
    GgufBuilder& string(const std::string& key, const std::string& value);
    GgufBuilder& u32Array(const std::string& key, const std::vector<std::uint32_t>& values);
    // Stored as `type` (F32, F16 or I32, converted from the floats).
    GgufBuilder& tensor(const std::string& name, const std::vector<std::int64_t>& shape, const std::vector<float>& values,
        ggml_type type = GGML_TYPE_F32);
    // Removes a key or a tensor.
    GgufBuilder& remove(const std::string& name);

    void write(const std::filesystem::path& path) const;

private:
    struct TensorEntry {
        std::vector<std::int64_t> shape;
        std::vector<float> values;
        ggml_type type;
    };
    std::map<std::string, std::function<void(struct gguf_context*)>> keys_;
    std::map<std::string, TensorEntry> tensors_;
};

// A fresh folder for one test's files, removed with its contents at the end of the test.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
