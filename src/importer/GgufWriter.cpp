/*
 * Serialises GGUF model files. The constructor and the typed setters each encode one key-value
 * record as bytes into keys_, and write lays out the header, those records and one descriptor per
 * tensor before streaming each tensor's data. Tensor offsets are computed from planned shapes and
 * types before any data exists, so each tensor's values must later match its plan exactly. Data is
 * fetched, kept as F32 or quantised, and written one tensor at a time, with the header and each
 * tensor's data zero-padded to 32 bytes.
 */
#include "importer/GgufWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "importer/ImportError.h"
#include "modelformat/ModelFolderLayout.h"

namespace lirra::importer {

namespace {

// GGUF value-type codes, written before each value.
constexpr std::uint32_t typeUint32 = 4;
constexpr std::uint32_t typeInt32 = 5;
constexpr std::uint32_t typeFloat32 = 6;
constexpr std::uint32_t typeBool = 7;
constexpr std::uint32_t typeString = 8;
constexpr std::uint32_t typeArray = 9;
// Both the header and every tensor's data start on this boundary.
constexpr std::uint64_t alignment = 32;

template <class T>
void append(std::string& out, T value)
{
    // Copies the value's raw bytes in host order, without padding.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void appendString(std::string& out, const std::string& text)
{
    // A GGUF string is a 64-bit length followed by its bytes, with no terminator.
    append<std::uint64_t>(out, text.size());
    out += text;
}

std::uint64_t padded(std::uint64_t size)
{
    // Rounds up to the alignment: 100 becomes 128, 64 stays 64 and 0 stays 0.
    return (size + alignment - 1) / alignment * alignment;
}

std::uint64_t rowCount(const PlannedTensor& tensor)
{
    // Every extent but the last counts as rows: shape {1024, 80} gives 1024 rows of 80, and a 1-D
    // or scalar tensor gives one row.
    std::uint64_t rows = 1;
    for (std::size_t i = 0; i + 1 < tensor.shape.size(); ++i)
        rows *= static_cast<std::uint64_t>(tensor.shape[i]);
    return rows;
}

std::int64_t rowLength(const PlannedTensor& tensor)
{
    return tensor.shape.empty() ? 1 : tensor.shape.back();
}

std::uint64_t byteSize(const PlannedTensor& tensor)
{
    // ggml_row_size accounts for quantisation blocks. An F32 row of 80 values takes 320 bytes.
    return rowCount(tensor) * ggml_row_size(tensor.type, rowLength(tensor));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

ImportError writeFailure(const std::filesystem::path& path)
{
    // Reads errno, so it must be built right after the call that failed.
    return ImportError("Cannot write " + path.string() + ": " + std::strerror(errno) + ".");
}

} // namespace

GgufWriter::GgufWriter(const std::string& architecture, const std::string& name) : architecture_(architecture)
{
    // The general keys are recorded first, so they precede every architecture key in the file.
    key("general.architecture", typeString, [&] { std::string v; appendString(v, architecture); return v; }());
    if (!name.empty())
        key("general.name", typeString, [&] { std::string v; appendString(v, name); return v; }());
    std::string version;
    append<std::uint32_t>(version, modelformat::formatVersion);
    key(std::string(modelformat::formatVersionKey), typeUint32, version);
}

void GgufWriter::key(const std::string& fullName, std::uint32_t type, const std::string& value)
{
    std::string record;
    appendString(record, fullName);
    append<std::uint32_t>(record, type);
    record += value;
    keys_.push_back(std::move(record));
}

void GgufWriter::u32(const std::string& name, std::uint32_t value)
{
    std::string v;
    append(v, value);
    // Keys set after construction are stored under the architecture prefix, for example
    // "<architecture>.<name>".
    key(architecture_ + "." + name, typeUint32, v);
}

void GgufWriter::i32(const std::string& name, std::int32_t value)
{
    std::string v;
    append(v, value);
    key(architecture_ + "." + name, typeInt32, v);
}

void GgufWriter::f32(const std::string& name, float value)
{
    std::string v;
    append(v, value);
    key(architecture_ + "." + name, typeFloat32, v);
}

void GgufWriter::boolean(const std::string& name, bool value)
{
    // A GGUF bool is a single byte, 0 or 1.
    key(architecture_ + "." + name, typeBool, std::string(1, value ? '\1' : '\0'));
}

void GgufWriter::string(const std::string& name, const std::string& value)
{
    std::string v;
    appendString(v, value);
    key(architecture_ + "." + name, typeString, v);
}

void GgufWriter::u32Array(const std::string& name, const std::vector<std::uint32_t>& values)
{
    std::string v;
    // An array value is the element type, then a 64-bit count, then the elements.
    append<std::uint32_t>(v, typeUint32);
    append<std::uint64_t>(v, values.size());
    for (std::uint32_t value : values)
        append(v, value);
    key(architecture_ + "." + name, typeArray, v);
}

void GgufWriter::write(const std::filesystem::path& path, const std::vector<PlannedTensor>& tensors,
    const std::function<void(std::uint64_t)>& written) const
{
    // Works on a copy, so the quantisation key is added only for this call and write stays const.
    std::vector<std::string> keys = keys_;
    const bool quantised = std::any_of(tensors.begin(), tensors.end(),
        [](const PlannedTensor& t) { return t.type == GGML_TYPE_Q8_0 || t.type == GGML_TYPE_Q4_0; });
    if (quantised) {
        std::string record;
        appendString(record, "general.quantization_version");
        append<std::uint32_t>(record, typeUint32);
        append<std::uint32_t>(record, GGML_QNT_VERSION);
        keys.push_back(std::move(record));
    }

    std::string meta;
    // Read in little-endian order, these bytes spell "GGUF". Then come version 3, the tensor count
    // and the key count.
    append<std::uint32_t>(meta, 0x46554747); // "GGUF"
    append<std::uint32_t>(meta, 3);
    append<std::uint64_t>(meta, tensors.size());
    append<std::uint64_t>(meta, keys.size());
    for (const std::string& record : keys)
        meta += record;
    std::uint64_t offset = 0;
    for (const PlannedTensor& tensor : tensors) {
        // Each descriptor holds the name, the dimension count, the extents innermost first
        // (reversed PyTorch order), the type and the offset. Tensors of 100 and 64 bytes get
        // offsets 0 and 128.
        appendString(meta, tensor.name);
        append<std::uint32_t>(meta, static_cast<std::uint32_t>(tensor.shape.size()));
        for (auto extent = tensor.shape.rbegin(); extent != tensor.shape.rend(); ++extent)
            append<std::uint64_t>(meta, static_cast<std::uint64_t>(*extent));
        append<std::uint32_t>(meta, static_cast<std::uint32_t>(tensor.type));
        append<std::uint64_t>(meta, offset);
        offset += padded(byteSize(tensor));
    }
    // Pads the header so the data section starts aligned, which keeps the offsets above valid.
    meta.resize(padded(meta.size()), '\0');

    // Mode "x" makes fopen fail if the file already exists, instead of overwriting it.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wbx"));
    if (!file)
        throw writeFailure(path);
    if (std::fwrite(meta.data(), 1, meta.size(), file.get()) != meta.size())
        throw writeFailure(path);
    std::vector<char> converted;
    for (const PlannedTensor& tensor : tensors) {
        // Values are produced only now, so at most one tensor's floats and its converted bytes are
        // held at once.
        const std::vector<float> values = tensor.values();
        const std::uint64_t bytes = byteSize(tensor);
        if (values.size() != rowCount(tensor) * static_cast<std::uint64_t>(rowLength(tensor)))
            throw ImportError("Internal error: " + tensor.name + " has the wrong number of values.");
        // Zero-filled so the alignment padding after the data is written as zeros.
        converted.assign(padded(bytes), '\0');
        if (tensor.type == GGML_TYPE_F32)
            std::memcpy(converted.data(), values.data(), bytes);
        else
            ggml_quantize_chunk(tensor.type, values.data(), converted.data(), 0, static_cast<std::int64_t>(rowCount(tensor)),
                rowLength(tensor), nullptr);
        if (std::fwrite(converted.data(), 1, converted.size(), file.get()) != converted.size())
            throw writeFailure(path);
        written(values.size());
    }
    // Flushing and fsyncing ensures a successful return means the bytes have reached the disk.
    if (std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0)
        throw writeFailure(path);
}

} // namespace lirra::importer
