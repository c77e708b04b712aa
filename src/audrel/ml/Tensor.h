#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audrel::ml {

// Element types; the numbers are ggml's type ids, which error messages print as type codes.
enum class ElementType : int { float32 = 0, float16 = 1, int32 = 26 };

std::size_t elementSize(ElementType type);
int typeCode(ElementType type);
// "[2, 3]": shapes and strides as error messages print them.
std::string describeShape(const std::vector<std::int64_t>& shape);

// A multi-dimensional array with a shape and strides (in elements). A Tensor is a handle:
// copies share the same memory, so outputs bound by the caller are written in place.
// Owned memory is 64-byte aligned and zero-filled; wrapped caller memory is never copied.
class Tensor {
public:
    Tensor() = default;

    static Tensor make(ElementType type, std::vector<std::int64_t> shape);
    // Wraps caller memory without copying; `keepAlive` (may be empty) owns it.
    static Tensor wrap(void* data, ElementType type, std::vector<std::int64_t> shape,
                       std::vector<std::int64_t> strides, std::shared_ptr<void> keepAlive = {});

    static std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);

    bool isValid() const { return storage_ != nullptr; }
    ElementType type() const { return type_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    std::int64_t count() const;
    bool isContiguous() const;

    void* data() const { return data_; }
    template <typename T>
    T* data() const { return static_cast<T*>(data_); }

    // "[1, 640, 1]"
    std::string shapeDescription() const;

    bool sharesMemoryWith(const Tensor& other) const { return data_ == other.data_; }

private:
    std::shared_ptr<void> storage_;
    void* data_ = nullptr;
    ElementType type_ = ElementType::float32;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
};

// Visits the elements in row-major order of the shape, following the strides (any sign):
// `visit(packedIndex, stridedOffset)`, offsets in elements from data().
template <typename Visit>
void forEachElement(const Tensor& tensor, Visit visit)
{
    const auto& shape = tensor.shape();
    const auto& strides = tensor.strides();
    const std::size_t rank = shape.size();
    if (tensor.count() == 0)
        return;
    if (rank == 0) {
        visit(std::int64_t{0}, std::int64_t{0});
        return;
    }
    std::vector<std::int64_t> index(rank, 0);
    const std::int64_t inner = shape[rank - 1];
    const std::int64_t innerStride = strides[rank - 1];
    std::int64_t packed = 0;
    std::int64_t offset = 0;
    for (;;) {
        for (std::int64_t i = 0; i < inner; ++i)
            visit(packed++, offset + i * innerStride);
        // Advance the outer axes like an odometer.
        std::size_t axis = rank - 1;
        for (;;) {
            if (axis == 0)
                return;
            --axis;
            offset += strides[axis];
            if (++index[axis] < shape[axis])
                break;
            offset -= strides[axis] * shape[axis];
            index[axis] = 0;
        }
    }
}

} // namespace audrel::ml
