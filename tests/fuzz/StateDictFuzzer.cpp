// A checkpoint's data.pkl through the importer's restricted unpickler.
#include <cstdint>
#include <string_view>

#include "importer/ImportError.h"
#include "importer/StateDictPickle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        for (const lirra::importer::StoredTensor& tensor :
            lirra::importer::readStateDict(std::string_view(reinterpret_cast<const char*>(data), size))) {
            // An accepted view lies inside its storage.
            if (tensor.storageOffset > tensor.storageElements || tensor.elements() > tensor.storageElements - tensor.storageOffset)
                __builtin_trap();
        }
    } catch (const lirra::importer::ImportError&) {
    }
    return 0;
}
