/*
 * Opens a GGUF network file for loading and then serves typed metadata reads and shape-checked
 * tensors from it. open checks, in order, that the path is a regular file, starts with the GGUF
 * magic, has a parsable header, names a string architecture (the expected one when given) and
 * carries the supported u32 format version. It then maps the whole file read-only and points every
 * tensor's data into that mapping through one CPU backend buffer. Key reads prefix the
 * architecture name and check the stored type before reading, and every failure throws a
 * ModelError.
 */
#include "audrel/ml/GgufFile.h"

#include "compute/GgmlLog.h"
#include "audrel/ml/Model.h"
#include "modelformat/ModelFolderLayout.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gguf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace audrel::ml {

namespace {

// The version of docs/network-files.md this loader reads.

// The tensor's shape in PyTorch order: ggml's ne reversed, without ggml's trailing 1s.
std::vector<std::int64_t> pytorchShape(const ggml_tensor* tensor)
{
    // ggml_n_dims ignores trailing size-1 dimensions, and the loop walks ne backwards. So ne {80,
    // 1024, 1, 1} gives {1024, 80}.
    std::vector<std::int64_t> shape;
    for (int i = ggml_n_dims(tensor); i-- > 0;)
        shape.push_back(tensor->ne[i]);
    return shape;
}

// Compares all GGML_MAX_DIMS dimensions, treating the missing leading PyTorch dimensions as 1.
// Expecting {1024, 80} requires ne[0] = 80, ne[1] = 1024 and 1 everywhere else. A shape longer
// than ggml can hold never matches.
bool sameShape(const ggml_tensor* tensor, const std::vector<std::int64_t>& shape)
{
    if (shape.size() > GGML_MAX_DIMS)
        return false;
    for (int i = 0; i < GGML_MAX_DIMS; ++i) {
        const std::size_t fromEnd = static_cast<std::size_t>(i);
        const std::int64_t expected = fromEnd < shape.size() ? shape[shape.size() - 1 - fromEnd] : 1;
        if (tensor->ne[i] != expected)
            return false;
    }
    return true;
}

bool startsWithGgufMagic(const std::filesystem::path& path)
{
    std::array<char, 4> magic {};
    std::ifstream file(path, std::ios::binary);
    // A file shorter than four bytes fails the read and counts as not GGUF.
    return file.read(magic.data(), magic.size()) && std::memcmp(magic.data(), GGUF_MAGIC, magic.size()) == 0;
}

const char* typeName(gguf_type type)
{
    const char* name = gguf_type_name(type);
    // Keeps the error messages printable when gguf has no name for the type.
    return name != nullptr ? name : "an unknown type";
}

} // namespace

std::shared_ptr<GgufFile> GgufFile::open(const std::filesystem::path& path, std::string_view expectedArchitecture)
{
    std::error_code error;
    // The error_code overload turns filesystem errors into false instead of an exception, so they
    // are reported as a missing file.
    if (!std::filesystem::is_regular_file(path, error))
        throw ModelError(ModelError::Kind::missingFile, "Model file not found: " + path.string());
    if (!startsWithGgufMagic(path))
        throw ModelError(ModelError::Kind::notGguf, "Not a GGUF model file: " + path.string());

    // The constructor is private, so the object is made with new. From here on, any throw destroys
    // the partly built file, and its destructor frees whatever has been set so far.
    std::shared_ptr<GgufFile> file(new GgufFile());
    file->path_ = path;
    // Read the header and the tensor descriptions only; the data stays in the file. A damaged
    // header makes gguf complain, which belongs in the journal, not on the user's terminal.
    lirra::compute::routeGgmlLogToJournal();
    // no_alloc makes the weights context hold tensor descriptions without data; the data is
    // attached after the mapping below.
    file->gguf_ = gguf_init_from_file(path.c_str(), { /*no_alloc=*/true, /*ctx=*/&file->weights_ });
    if (file->gguf_ == nullptr)
        throw ModelError(ModelError::Kind::notGguf, "Damaged GGUF model file: " + path.string());

    const std::int64_t architectureKey = gguf_find_key(file->gguf_, "general.architecture");
    if (architectureKey < 0 || gguf_get_kv_type(file->gguf_, architectureKey) != GGUF_TYPE_STRING)
        throw ModelError(ModelError::Kind::missingKey, path.string() + ": missing key general.architecture");
    file->architecture_ = gguf_get_val_str(file->gguf_, architectureKey);
    // An empty expectation skips this check, so openModel can choose the network by what the file
    // declares.
    if (!expectedArchitecture.empty() && file->architecture_ != expectedArchitecture)
        throw ModelError(ModelError::Kind::wrongArchitecture,
            path.string() + " holds a " + file->architecture_ + " network, expected " + std::string(expectedArchitecture));

    const std::int64_t versionKey = gguf_find_key(file->gguf_, lirra::modelformat::formatVersionKey.data());
    if (versionKey < 0 || gguf_get_kv_type(file->gguf_, versionKey) != GGUF_TYPE_UINT32)
        throw ModelError(ModelError::Kind::missingKey, path.string() + ": missing key audrel.format_version (u32)");
    // A version mismatch is reported with the wrongArchitecture kind, the same as a foreign
    // network.
    if (const std::uint32_t version = gguf_get_val_u32(file->gguf_, versionKey); version != lirra::modelformat::formatVersion)
        throw ModelError(ModelError::Kind::wrongArchitecture,
            path.string() + " is in network file format " + std::to_string(version) + ", expected "
                + std::to_string(lirra::modelformat::formatVersion));

    // Map the file read-only: the weights are used where they lie, and pages of tensors a
    // network never touches are never read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // Failing to open or stat the file is reported as a missing file. A descriptor that did open
    // is closed first.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        if (descriptor >= 0)
            ::close(descriptor);
        throw ModelError(ModelError::Kind::missingFile, "Model file not found: " + path.string());
    }
    const std::size_t fileSize = static_cast<std::size_t>(status.st_size);
    // The descriptor is closed right after mapping because the mapping keeps the file's pages
    // reachable on its own.
    void* mapping = ::mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (mapping == MAP_FAILED)
        throw ModelError(ModelError::Kind::runtime,
            "Could not map " + path.string() + " into memory: " + std::strerror(errno));
    file->mapping_ = mapping;
    file->mappingSize_ = fileSize;

    const std::size_t dataOffset = gguf_get_data_offset(file->gguf_);
    // Every tensor must end inside the file before any tensor is pointed into the mapping. For
    // example, a data offset of 1024, a tensor offset of 0 and a size of 4096 need a file of at
    // least 5120 bytes.
    for (std::int64_t i = 0; i < gguf_get_n_tensors(file->gguf_); ++i) {
        const std::size_t end = dataOffset + gguf_get_tensor_offset(file->gguf_, i) + gguf_get_tensor_size(file->gguf_, i);
        if (end > fileSize)
            throw ModelError(ModelError::Kind::notGguf,
                "Damaged GGUF model file: " + path.string() + " ends inside tensor " + gguf_get_tensor_name(file->gguf_, i));
    }

    // One CPU buffer over the whole mapping; every tensor points at its bytes in it.
    file->buffer_ = ggml_backend_cpu_buffer_from_ptr(mapping, fileSize);
    // Tensor offsets are relative to the data section, so they are added to the mapping's start
    // plus the header size.
    auto* base = static_cast<char*>(mapping) + dataOffset;
    for (std::int64_t i = 0; i < gguf_get_n_tensors(file->gguf_); ++i) {
        ggml_tensor* tensor = ggml_get_tensor(file->weights_, gguf_get_tensor_name(file->gguf_, i));
        ggml_backend_tensor_alloc(file->buffer_, tensor, base + gguf_get_tensor_offset(file->gguf_, i));
    }
    ggml_backend_buffer_set_usage(file->buffer_, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
    return file;
}

// The buffer and the contexts are released before the unmap, since the tensors point into the
// mapping. Each pointer is checked because a failed open can leave later ones unset.
GgufFile::~GgufFile()
{
    if (buffer_ != nullptr)
        ggml_backend_buffer_free(buffer_);
    if (weights_ != nullptr)
        ggml_free(weights_);
    if (gguf_ != nullptr)
        gguf_free(gguf_);
    if (mapping_ != nullptr)
        ::munmap(mapping_, mappingSize_);
}

// Joins with a dot: with architecture "x", the key "block_count" becomes "x.block_count".
std::string GgufFile::fullKey(std::string_view key) const { return architecture_ + "." + std::string(key); }

bool GgufFile::hasKey(std::string_view key) const { return gguf_find_key(gguf_, fullKey(key).c_str()) >= 0; }

std::int64_t GgufFile::keyIndex(std::string_view key) const
{
    const std::string name = fullKey(key);
    const std::int64_t index = gguf_find_key(gguf_, name.c_str());
    if (index < 0)
        throw ModelError(ModelError::Kind::missingKey, path_.string() + ": missing key " + name);
    return index;
}

namespace {

// A key of the wrong type is reported with the missingKey kind, and the message names both the
// stored type and the expected type.
void requireType(const gguf_context* gguf, std::int64_t index, gguf_type expected, const std::filesystem::path& path)
{
    const gguf_type found = gguf_get_kv_type(gguf, index);
    if (found != expected)
        throw ModelError(ModelError::Kind::missingKey,
            path.string() + ": key " + gguf_get_key(gguf, index) + " is " + typeName(found) + ", expected "
                + typeName(expected));
}

} // namespace

// Each typed getter reads only keys stored with exactly that type; for example, a u32 key read
// through i32 throws rather than converting.
std::uint32_t GgufFile::u32(std::string_view key) const
{
    const std::int64_t index = keyIndex(key);
    requireType(gguf_, index, GGUF_TYPE_UINT32, path_);
    return gguf_get_val_u32(gguf_, index);
}

std::int32_t GgufFile::i32(std::string_view key) const
{
    const std::int64_t index = keyIndex(key);
    requireType(gguf_, index, GGUF_TYPE_INT32, path_);
    return gguf_get_val_i32(gguf_, index);
}

float GgufFile::f32(std::string_view key) const
{
    const std::int64_t index = keyIndex(key);
    requireType(gguf_, index, GGUF_TYPE_FLOAT32, path_);
    return gguf_get_val_f32(gguf_, index);
}

bool GgufFile::boolean(std::string_view key) const
{
    const std::int64_t index = keyIndex(key);
    requireType(gguf_, index, GGUF_TYPE_BOOL, path_);
    return gguf_get_val_bool(gguf_, index);
}

std::string GgufFile::string(std::string_view key) const
{
    const std::int64_t index = keyIndex(key);
    requireType(gguf_, index, GGUF_TYPE_STRING, path_);
    return gguf_get_val_str(gguf_, index);
}

// Both the outer array type and the element type are checked before the elements are copied into
// the returned vector.
std::vector<std::uint32_t> GgufFile::u32Array(std::string_view key) const
{
    const std::int64_t index = keyIndex(key);
    requireType(gguf_, index, GGUF_TYPE_ARRAY, path_);
    if (gguf_get_arr_type(gguf_, index) != GGUF_TYPE_UINT32)
        throw ModelError(ModelError::Kind::missingKey,
            path_.string() + ": key " + fullKey(key) + " is an array of " + typeName(gguf_get_arr_type(gguf_, index))
                + ", expected an array of u32");
    const auto* values = static_cast<const std::uint32_t*>(gguf_get_arr_data(gguf_, index));
    return { values, values + gguf_get_arr_n(gguf_, index) };
}

// Returns null when the tensor is absent and throws when it is present with another shape. Both
// shapes in the message are in PyTorch order.
ggml_tensor* GgufFile::optionalTensor(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    ggml_tensor* tensor = ggml_get_tensor(weights_, name.c_str());
    if (tensor != nullptr && !sameShape(tensor, shape))
        throw ModelError(ModelError::Kind::wrongShape,
            path_.string() + ": tensor " + name + " has shape " + describeShape(pytorchShape(tensor)) + ", expected "
                + describeShape(shape));
    return tensor;
}

// Same shape check as optionalTensor, but an absent tensor throws missingTensor instead of
// returning null.
ggml_tensor* GgufFile::tensor(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    ggml_tensor* tensor = optionalTensor(name, shape);
    if (tensor == nullptr)
        throw ModelError(ModelError::Kind::missingTensor, path_.string() + ": missing tensor " + name);
    return tensor;
}

} // namespace audrel::ml
