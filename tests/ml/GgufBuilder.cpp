/*
 * Writes GGUF files for tests and gives each test a temporary folder. Each key setter stores a
 * deferred gguf call in keys_ under the full key name, so setting a key again replaces it and
 * remove can drop it. Tensors are kept as PyTorch shape, float values and target type. write
 * replays the keys into an empty gguf context, creates each tensor in a ggml context sized for its
 * data, converts the values into it and writes the file. TestFolder names its folder after the
 * process and the current test, and removes it afterwards.
 */
#include "GgufBuilder.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <unistd.h>

// Every file starts with these three keys; tests override or remove them to build faulty files.
GgufBuilder::GgufBuilder(const std::string& architecture)
{
    string("general.architecture", architecture);
    string("general.name", "test " + architecture);
    u32("audrel.format_version", 1);
}

GgufBuilder& GgufBuilder::u32(const std::string& key, std::uint32_t value)
{
    // The lambda keeps its own copies of key and value, so the c_str pointers stay valid when
    // write calls it.
    keys_[key] = [key, value](gguf_context* ctx) { gguf_set_val_u32(ctx, key.c_str(), value); };
    return *this;
}

GgufBuilder& GgufBuilder::i32(const std::string& key, std::int32_t value)
{
    keys_[key] = [key, value](gguf_context* ctx) { gguf_set_val_i32(ctx, key.c_str(), value); };
    return *this;
}

GgufBuilder& GgufBuilder::f32(const std::string& key, float value)
{
    keys_[key] = [key, value](gguf_context* ctx) { gguf_set_val_f32(ctx, key.c_str(), value); };
    return *this;
}

GgufBuilder& GgufBuilder::boolean(const std::string& key, bool value)
{
    keys_[key] = [key, value](gguf_context* ctx) { gguf_set_val_bool(ctx, key.c_str(), value); };
    return *this;
}

GgufBuilder& GgufBuilder::string(const std::string& key, const std::string& value)
{
    keys_[key] = [key, value](gguf_context* ctx) { gguf_set_val_str(ctx, key.c_str(), value.c_str()); };
    return *this;
}

GgufBuilder& GgufBuilder::u32Array(const std::string& key, const std::vector<std::uint32_t>& values)
{
    // The vector is captured by value, so its data is still alive when write replays the call.
    keys_[key] = [key, values](gguf_context* ctx) {
        gguf_set_arr_data(ctx, key.c_str(), GGUF_TYPE_UINT32, values.data(), values.size());
    };
    return *this;
}

GgufBuilder& GgufBuilder::tensor(
    const std::string& name, const std::vector<std::int64_t>& shape, const std::vector<float>& values, ggml_type type)
{
    // An empty shape gives a count of 1, a single value; shape {2, 3} needs 6 values.
    std::int64_t count = 1;
    for (std::int64_t extent : shape)
        count *= extent;
    if (count != static_cast<std::int64_t>(values.size()))
        throw std::invalid_argument("tensor " + name + ": values do not fill the shape");
    // A tensor with an existing name replaces it, which is how tests swap in a wrong shape or
    // type.
    tensors_[name] = { shape, values, type };
    return *this;
}

GgufBuilder& GgufBuilder::remove(const std::string& name)
{
    // A name found in neither map throws, so a misspelt name makes the test fail instead of
    // leaving the file unchanged.
    if (keys_.erase(name) + tensors_.erase(name) == 0)
        throw std::invalid_argument("nothing named " + name);
    return *this;
}

void GgufBuilder::write(const std::filesystem::path& path) const
{
    // The estimate counts every tensor at 4 bytes per value, which also covers F16 and I32, plus
    // 64 spare bytes each and 1024 overall.
    std::size_t bytes = 1024;
    for (const auto& [name, entry] : tensors_)
        bytes += ggml_tensor_overhead() + entry.values.size() * sizeof(float) + 64;
    // no_alloc is false so tensor->data points into this context and can be filled directly.
    ggml_context* data = ggml_init({ bytes, nullptr, false });
    gguf_context* ctx = gguf_init_empty();
    for (const auto& [key, set] : keys_)
        set(ctx);
    for (const auto& [name, entry] : tensors_) {
        // ggml lists dimensions from the fastest-varying one: PyTorch's order reversed.
        std::int64_t ne[GGML_MAX_DIMS] = { 1, 1, 1, 1 };
        for (std::size_t i = 0; i < entry.shape.size(); ++i)
            ne[i] = entry.shape[entry.shape.size() - 1 - i];
        ggml_tensor* tensor = ggml_new_tensor(data, entry.type, static_cast<int>(entry.shape.size()), ne);
        ggml_set_name(tensor, name.c_str());
        const auto count = static_cast<std::int64_t>(entry.values.size());
        if (entry.type == GGML_TYPE_F32) {
            std::memcpy(tensor->data, entry.values.data(), ggml_nbytes(tensor));
        } else if (entry.type == GGML_TYPE_F16) {
            // F16 values are rounded from the floats; I32 values are truncated toward zero by the
            // cast.
            ggml_fp32_to_fp16_row(entry.values.data(), static_cast<ggml_fp16_t*>(tensor->data), count);
        } else if (entry.type == GGML_TYPE_I32) {
            for (std::int64_t i = 0; i < count; ++i)
                static_cast<std::int32_t*>(tensor->data)[i] = static_cast<std::int32_t>(entry.values[i]);
        } else {
            throw std::invalid_argument("unsupported test tensor type");
        }
        // Tensors are added in name order, as the map iterates; the TruncatedData case relies on
        // that order.
        gguf_add_tensor(ctx, tensor);
    }
    // false writes the tensor data as well as the metadata.
    const bool written = gguf_write_to_file(ctx, path.c_str(), false);
    // Both contexts are freed before the result is checked, so a failed write throws without
    // holding them.
    gguf_free(ctx);
    ggml_free(data);
    if (!written)
        throw std::runtime_error("could not write " + path.string());
}

TestFolder::TestFolder()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized tests have '/' in both names, for example the suite "Faults/ModelOpeningTest";
    // replacing it keeps the name a single path component.
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    // The process id keeps folders of concurrent test runs apart.
    path_ = std::filesystem::path(testing::TempDir()) / ("lirra-ml-" + std::to_string(::getpid()) + "-" + name);
    // Leftovers from an earlier run with the same process id and test are cleared first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TestFolder::~TestFolder()
{
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
