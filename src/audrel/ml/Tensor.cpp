/*
 * Implements Tensor's factories and queries and the free helpers for element sizes and shape text.
 * make allocates zeroed 64-byte-aligned memory owned through a shared_ptr that frees it, while
 * wrap points at caller memory and shares ownership with an optional keep-alive handle. Both store
 * the shape and per-axis strides in elements, and count and isContiguous are computed from them. A
 * default-constructed Tensor has no storage, so isValid() is false and count() is 0.
 */
#include "audrel/ml/Tensor.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace audrel::ml {

namespace {

// aligned_alloc takes a size that is a multiple of the alignment, hence the rounding in make.
constexpr std::size_t alignment = 64;

// An empty shape gives 1, a scalar of one element; any zero extent gives 0.
std::int64_t product(const std::vector<std::int64_t>& shape)
{
    std::int64_t count = 1;
    for (std::int64_t extent : shape)
        count *= extent;
    return count;
}

// Zero extents are accepted and give an empty tensor; only negative ones are rejected.
void checkShape(const std::vector<std::int64_t>& shape)
{
    for (std::int64_t extent : shape) {
        if (extent < 0)
            throw std::invalid_argument("Tensor shape has a negative extent: " + describeShape(shape));
    }
}

} // namespace

std::size_t elementSize(ElementType type)
{
    switch (type) {
    case ElementType::float32:
        return 4;
    case ElementType::float16:
        return 2;
    case ElementType::int32:
        return 4;
    }
    // Reached only for a value outside the enumerators, such as one cast from an int.
    throw std::invalid_argument("Unknown element type " + std::to_string(static_cast<int>(type)));
}

int typeCode(ElementType type) { return static_cast<int>(type); }

std::string describeShape(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

Tensor Tensor::make(ElementType type, std::vector<std::int64_t> shape)
{
    checkShape(shape);
    // At least one aligned block, so that an empty tensor still has storage and is valid.
    const std::size_t bytes = static_cast<std::size_t>(product(shape)) * elementSize(type);
    // Rounds up to whole 64-byte blocks: float32 [3, 5] is 60 bytes and becomes 64, and 130 bytes
    // become 192.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (memory == nullptr)
        throw std::bad_alloc();
    // The whole block is zeroed, padding included, so a new tensor reads as zeros.
    std::memset(memory, 0, rounded == 0 ? alignment : rounded);

    Tensor tensor;
    tensor.storage_ = std::shared_ptr<void>(memory, std::free);
    tensor.data_ = memory;
    tensor.type_ = type;
    // Strides are derived before the shape is moved into the tensor; swapping these two lines
    // would compute them from an emptied vector.
    tensor.strides_ = contiguousStrides(shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::wrap(void* data, ElementType type, std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
    std::shared_ptr<void> keepAlive)
{
    checkShape(shape);
    if (data == nullptr)
        throw std::invalid_argument("Tensor::wrap needs memory to wrap");
    // Only the number of strides is checked; their values and signs are taken as given.
    if (strides.size() != shape.size())
        throw std::invalid_argument(
            "Tensor strides " + describeShape(strides) + " do not match the shape " + describeShape(shape));
    Tensor tensor;
    // The aliasing constructor: the handle points at `data` and shares ownership with
    // `keepAlive` (none when it is empty), so isValid() holds for borrowed memory too.
    tensor.storage_ = std::shared_ptr<void>(std::move(keepAlive), data);
    tensor.data_ = data;
    tensor.type_ = type;
    tensor.shape_ = std::move(shape);
    tensor.strides_ = std::move(strides);
    return tensor;
}

// Walks from the last axis outwards: shape [2, 3, 4] gives strides [12, 4, 1], and an empty shape
// gives no strides.
std::vector<std::int64_t> Tensor::contiguousStrides(const std::vector<std::int64_t>& shape)
{
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    return strides;
}

std::int64_t Tensor::count() const { return isValid() ? product(shape_) : 0; }

// Example: shape [2, 1, 3] with strides [3, 99, 1] is contiguous, because the middle axis is
// skipped and the others match 1 and 3.
bool Tensor::isContiguous() const
{
    if (count() == 0)
        return true;
    // The stride of an axis of extent 1 is never used, so it may be anything.
    std::int64_t expected = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != expected)
            return false;
        expected *= shape_[i];
    }
    return true;
}

std::string Tensor::shapeDescription() const { return describeShape(shape_); }

} // namespace audrel::ml
