#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lirra::importer {

// Element types of PyTorch's storages.
enum class StorageType { float32, float16, bfloat16, float64, int64, int32, int16, int8, uint8, boolean };

std::size_t elementSize(StorageType type);

// One tensor of a state dict: a contiguous view of `elements` values of a storage, which
// lives in the checkpoint's zip entry data/<storageKey>.
struct StoredTensor {
    std::string name;
    StorageType type = StorageType::float32;
    std::vector<std::int64_t> shape;
    std::string storageKey;
    std::uint64_t storageOffset = 0;  // in elements
    std::uint64_t storageElements = 0; // the whole storage's length, as the pickle declares it
    std::uint64_t elements() const;
};

// Reads the data.pkl of a PyTorch checkpoint without running anything: a small interpreter
// for the pickle opcodes torch.save emits for a state dict (a dict or OrderedDict of names to
// tensors, optionally under "state_dict"), where the only callables are OrderedDict, the
// tensor rebuild functions and the storage types, and those are recognised, never called.
// Any other global or opcode refuses the checkpoint. Tensors come in the dict's order.
std::vector<StoredTensor> readStateDict(std::string_view pickle);

} // namespace lirra::importer
