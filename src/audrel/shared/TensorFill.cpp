/*
 * Zeroes a tensor's elements in place: one memset over the whole block when the elements lie back
 * to back, otherwise one memset per element.
 */
#include "audrel/shared/TensorFill.h"

#include <cstring>

namespace audrel {

void zeroElements(const ml::Tensor& tensor)
{
    if (!tensor.isValid() || tensor.count() == 0)
        return;
    auto* data = static_cast<unsigned char*>(tensor.data());
    const auto size = ml::elementSize(tensor.type());
    if (tensor.isContiguous()) {
        std::memset(data, 0, static_cast<std::size_t>(tensor.count()) * size);
        return;
    }
    // The offset counts elements, not bytes, so it is scaled by the element size.
    ml::forEachElement(tensor, [&](std::int64_t, std::int64_t offset) {
        std::memset(data + offset * static_cast<std::int64_t>(size), 0, size);
    });
}

} // namespace audrel
