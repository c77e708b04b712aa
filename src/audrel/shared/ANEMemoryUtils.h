#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "audrel/ml/Tensor.h"

namespace audrel {

// Why an aligned tensor could not be made.
class ANEMemoryError : public std::runtime_error {
public:
    enum class Case { allocationFailed };

    static ANEMemoryError allocationFailed() { return ANEMemoryError(Case::allocationFailed); }
    Case errorCase() const { return case_; }

private:
    explicit ANEMemoryError(Case errorCase) : std::runtime_error("Aligned tensor allocation failed"), case_(errorCase) {}
    Case case_;
};

// Tensors in the layout the accelerator prefers: 64-byte aligned memory whose innermost axis
// is padded to a multiple of 16 elements.
struct ANEMemoryUtils {
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    // Strides from the innermost axis outwards: 1, the innermost extent rounded up to 16, then
    // each next inner stride times the next inner extent. [1, 640, 1] -> [10240, 16, 1].
    static std::vector<std::int64_t> alignedStrides(const std::vector<std::int64_t>& shape);

    // The byte size: outermost stride x outermost extent x element size, rounded up to a
    // multiple of 64, at least 64.
    static std::size_t alignedByteCount(const std::vector<std::int64_t>& shape, ml::ElementType dataType);

    // Fails with ANEMemoryError::allocationFailed when memory cannot be obtained. The memory is
    // freed when the last handle of the tensor goes.
    static ml::Tensor createAlignedArray(const std::vector<std::int64_t>& shape, ml::ElementType dataType,
        bool zeroClear = true);
};

} // namespace audrel
