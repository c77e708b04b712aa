/*
 * Computes padded strides and byte sizes for tensors in the accelerator's layout, and allocates
 * such tensors. alignedStrides fixes the layout. alignedByteCount builds on those strides to size
 * the allocation. createAlignedArray obtains that many 64-byte-aligned bytes and wraps them with
 * the same strides. Every product goes through checkedProduct, so an oversized shape fails with
 * ANEMemoryError instead of wrapping around.
 */
#include "audrel/shared/ANEMemoryUtils.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace audrel {

namespace {

// Half of the int64 range, so a later rounding up by at most 63 bytes cannot overflow.
constexpr std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max() / 2;

// a * b, or -1 when it would not fit.
std::int64_t checkedProduct(std::int64_t a, std::int64_t b)
{
    if (a < 0 || b < 0)
        return -1;
    if (a != 0 && b > maxBytes / a)
        return -1;
    return a * b;
}

} // namespace

std::vector<std::int64_t> ANEMemoryUtils::alignedStrides(const std::vector<std::int64_t>& shape)
{
    const std::size_t rank = shape.size();
    std::vector<std::int64_t> strides(rank, 1);
    // Rank 0 and rank 1 get no padding: [20] keeps stride 1 and occupies 20 elements.
    if (rank < 2)
        return strides;
    const std::int64_t inner = shape[rank - 1];
    strides[rank - 2] = (inner + aneTileSize - 1) / aneTileSize * aneTileSize;
    // Counts the axis down from rank - 2 without going below zero. For [2, 3, 20], inner 20 rounds
    // up to 32, then 32 x 3 = 96, giving [96, 32, 1].
    for (std::size_t axis = rank - 2; axis-- > 0;) {
        strides[axis] = checkedProduct(strides[axis + 1], shape[axis + 1]);
        if (strides[axis] < 0)
            throw ANEMemoryError::allocationFailed();
    }
    return strides;
}

std::size_t ANEMemoryUtils::alignedByteCount(const std::vector<std::int64_t>& shape, ml::ElementType dataType)
{
    for (std::int64_t extent : shape) {
        if (extent < 0)
            throw ANEMemoryError::allocationFailed();
    }
    std::int64_t elements = 1;
    if (!shape.empty()) {
        const auto strides = alignedStrides(shape);
        // For rank 1 the outer stride is 1, so the element count is just the extent.
        elements = checkedProduct(strides.front(), shape.front());
    }
    const std::int64_t bytes = checkedProduct(elements, static_cast<std::int64_t>(ml::elementSize(dataType)));
    if (bytes < 0)
        throw ANEMemoryError::allocationFailed();
    const std::int64_t alignment = static_cast<std::int64_t>(aneAlignment);
    const std::int64_t rounded = (bytes + alignment - 1) / alignment * alignment;
    // A zero extent gives 0 bytes, which is raised to 64. The rounding also keeps the size a
    // multiple of the alignment, as aligned_alloc requires.
    return static_cast<std::size_t>(rounded < alignment ? alignment : rounded);
}

ml::Tensor ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape, ml::ElementType dataType,
    bool zeroClear)
{
    const std::size_t bytes = alignedByteCount(shape, dataType);
    void* memory = std::aligned_alloc(aneAlignment, bytes);
    if (memory == nullptr)
        throw ANEMemoryError::allocationFailed();
    // The clear covers the padding as well as the visible elements.
    if (zeroClear)
        std::memset(memory, 0, bytes);
    std::shared_ptr<void> owner(memory, std::free);
    return ml::Tensor::wrap(memory, dataType, shape, alignedStrides(shape), std::move(owner));
}

} // namespace audrel
