/*
 * Opens a .nemo tar archive in place and validates it up front. The constructor reads
 * model_config.yaml as text and finds the torch.save zip stored as model_weights.ckpt. It parses
 * that zip's data.pkl into the stored-tensor list, indexes each tensor by name and records the zip
 * entry of its storage, checking the entry's size against the element count. Later calls fetch
 * artefacts by base name, and tensor values by mapping the recorded storage and widening each
 * element to float. tensors_, index_ and storages_ are filled together in one pass.
 */
#include "importer/NemoCheckpoint.h"

#include <cstring>

#include <ggml.h>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

// 16 << 20 bytes (16 MiB) caps the configuration text; artefacts such as tokenizer files may be up
// to 256 MiB.
constexpr std::size_t configLimit = 16u << 20;
constexpr std::size_t artefactLimit = 256u << 20;

TarMember requiredMember(const TarArchive& archive, const std::filesystem::path& path, const char* name)
{
    const std::optional<TarMember> member = archive.member(name);
    if (!member)
        throw ImportError(path.filename().string() + " is not a NeMo checkpoint: it has no " + name + ".");
    return *member;
}

// The one "<prefix>/data.pkl" of a torch.save archive gives the prefix of its storages.
std::string picklePrefix(const ZipDirectory& zip)
{
    std::optional<std::string> prefix;
    for (const auto& [name, entry] : zip.entries()) {
        const std::string suffix = "data.pkl";
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string candidate = name.substr(0, name.size() - suffix.size());
        // The prefix must be empty or end in '/': "archive/data.pkl" gives "archive/", while
        // "xdata.pkl" is ignored.
        if (!candidate.empty() && candidate.back() != '/')
            continue;
        // A second qualifying data.pkl makes the storage prefix ambiguous, so it is refused.
        if (prefix)
            throw ImportError("The checkpoint's weights hold more than one state dict; the file cannot be imported.");
        prefix = candidate;
    }
    if (!prefix)
        throw ImportError("The checkpoint's weights (model_weights.ckpt) are not a PyTorch checkpoint; the file cannot be imported.");
    return *prefix;
}

// Each element is copied with memcpy, so the mapped bytes need no particular alignment for Source.
// out must already hold the element count.
template <class Source>
void widen(const std::byte* bytes, std::vector<float>& out, auto convert)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        Source value;
        std::memcpy(&value, bytes + i * sizeof(Source), sizeof(Source));
        out[i] = convert(value);
    }
}

void toFloat(StorageType type, const std::byte* bytes, std::vector<float>& out)
{
    const auto cast = [](auto value) { return static_cast<float>(value); };
    switch (type) {
    // float32 needs no conversion and is copied as one block.
    case StorageType::float32: std::memcpy(out.data(), bytes, out.size() * sizeof(float)); return;
    case StorageType::float16: return widen<ggml_fp16_t>(bytes, out, [](ggml_fp16_t v) { return ggml_fp16_to_fp32(v); });
    case StorageType::bfloat16:
        return widen<std::uint16_t>(bytes, out, [](std::uint16_t v) {
            // bfloat16 is the top half of a float32, so shifting its bits left by 16 gives the
            // exact value: 0x3F80 becomes 0x3F800000, which is 1.0.
            const std::uint32_t bits = std::uint32_t(v) << 16;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        });
    case StorageType::float64: return widen<double>(bytes, out, cast);
    case StorageType::int64: return widen<std::int64_t>(bytes, out, cast);
    case StorageType::int32: return widen<std::int32_t>(bytes, out, cast);
    case StorageType::int16: return widen<std::int16_t>(bytes, out, cast);
    case StorageType::int8: return widen<std::int8_t>(bytes, out, cast);
    case StorageType::uint8: return widen<std::uint8_t>(bytes, out, cast);
    // Any nonzero byte reads as 1.
    case StorageType::boolean: return widen<std::uint8_t>(bytes, out, [](std::uint8_t v) { return v ? 1.0f : 0.0f; });
    }
}

} // namespace

// file_ is declared before archive_, so it is built first and archive_ can read through it.
NemoCheckpoint::NemoCheckpoint(const std::filesystem::path& path) : file_(path), archive_(file_)
{
    configText_ = memberText(requiredMember(archive_, path, "model_config.yaml"), configLimit);
    const TarMember weights = requiredMember(archive_, path, "model_weights.ckpt");
    // The zip directory is read from the weights member's byte range inside the tar, without
    // extracting it.
    const ZipDirectory zip(file_, weights.offset, weights.size);
    const std::string prefix = picklePrefix(zip);
    // picklePrefix has just matched this name, so the entry is present.
    const ZipEntry pickle = *zip.entry(prefix + "data.pkl");
    // 256 << 20 bytes caps the pickle text that is read whole into memory.
    if (pickle.size > (256u << 20))
        throw ImportError("The checkpoint's weights (data.pkl) are implausibly large; the file cannot be imported.");
    tensors_ = readStateDict(file_.read(pickle.offset, static_cast<std::size_t>(pickle.size)));
    for (std::size_t i = 0; i < tensors_.size(); ++i) {
        const StoredTensor& tensor = tensors_[i];
        // A repeated tensor name maps to its last index.
        index_[tensor.name] = i;
        const std::optional<ZipEntry> storage = zip.entry(prefix + "data/" + tensor.storageKey);
        if (!storage)
            throw ImportError("The checkpoint's weights lack the data of " + tensor.name + "; the file cannot be imported.");
        // The storage must be a whole number of elements equal to storageElements. For float32, 10
        // bytes gives a quotient of 2 but a remainder of 2, and is refused.
        if (storage->size / elementSize(tensor.type) != tensor.storageElements || storage->size % elementSize(tensor.type))
            throw ImportError("The stored size of " + tensor.name + " disagrees with its shape; the checkpoint is damaged and cannot be imported.");
        // Tensors sharing a storage key store the same entry again.
        storages_[tensor.storageKey] = *storage;
    }
}

std::string NemoCheckpoint::memberText(const TarMember& member, std::size_t limit) const
{
    // The size is checked before reading, so an oversized member is never loaded.
    if (member.size > limit)
        throw ImportError("The checkpoint's " + member.name + " is implausibly large; the file cannot be imported.");
    return file_.read(member.offset, static_cast<std::size_t>(member.size));
}

std::optional<std::string> NemoCheckpoint::artefact(const std::string& reference) const
{
    // A "nemo:" prefix is dropped and only the base name is looked up, so "nemo:tok/vocab.txt" and
    // "/x/vocab.txt" both look for vocab.txt.
    std::string name = reference.starts_with("nemo:") ? reference.substr(5) : reference;
    const std::optional<TarMember> member = archive_.member(std::filesystem::path(name).filename().string());
    if (!member)
        return std::nullopt;
    return memberText(*member, artefactLimit);
}

const StoredTensor& NemoCheckpoint::tensor(const std::string& name) const
{
    const auto found = index_.find(name);
    if (found == index_.end())
        throw ImportError("The checkpoint's state dict has no " + name + "; it is not a Parakeet model this version can import.");
    return tensors_[found->second];
}

std::vector<float> NemoCheckpoint::values(const StoredTensor& tensor) const
{
    // at() throws for a tensor whose storage key the constructor never recorded.
    const ZipEntry storage = storages_.at(tensor.storageKey);
    const std::size_t size = elementSize(tensor.type);
    // The count comes from the shape, not the storage. A view into a shared storage therefore
    // reads only its own elements, starting storageOffset elements in; that offset is scaled to
    // bytes below.
    std::vector<float> out(static_cast<std::size_t>(tensor.elements()));
    const MappedRegion region = file_.map(storage.offset + tensor.storageOffset * size, out.size() * size);
    toFloat(tensor.type, region.bytes().data(), out);
    return out;
}

} // namespace lirra::importer
