#include "audrel/shared/TensorFill.h"

#include <cstring>
#include <vector>

namespace audrel {

void zeroElements(const ml::Tensor& tensor)
{
    if (!tensor.isValid() || tensor.count() == 0)
        return;
    const auto& shape = tensor.shape();
    const auto& strides = tensor.strides();
    auto* data = static_cast<unsigned char*>(tensor.data());
    const auto size = static_cast<std::int64_t>(ml::elementSize(tensor.type()));
    if (shape.empty()) {
        std::memset(data, 0, static_cast<std::size_t>(size));
        return;
    }
    if (tensor.isContiguous()) {
        std::memset(data, 0, static_cast<std::size_t>(tensor.count() * size));
        return;
    }
    const std::size_t rank = shape.size();
    const std::int64_t inner = shape[rank - 1];
    const std::int64_t innerStride = strides[rank - 1];
    std::vector<std::int64_t> index(rank, 0);
    std::int64_t offset = 0;
    for (;;) {
        if (innerStride == 1) {
            std::memset(data + offset * size, 0, static_cast<std::size_t>(inner * size));
        } else {
            for (std::int64_t i = 0; i < inner; ++i)
                std::memset(data + (offset + i * innerStride) * size, 0, static_cast<std::size_t>(size));
        }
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

} // namespace audrel
