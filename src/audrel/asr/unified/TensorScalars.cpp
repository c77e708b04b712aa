/*
 * Reads element 0 of a network output after checking that it is valid, non-empty and of the
 * expected element type; otherwise it throws std::invalid_argument naming the shape.
 */
#include "audrel/asr/unified/TensorScalars.h"

#include <stdexcept>
#include <string>

namespace audrel {

namespace {

template <typename Element>
Element firstElement(const ml::Tensor& tensor, ml::ElementType expected, const char* typeName)
{
    if (!tensor.isValid() || tensor.count() < 1 || tensor.type() != expected)
        throw std::invalid_argument(std::string("A network output is not a non-empty ") + typeName + " array " +
            tensor.shapeDescription());
    // Element 0 is the value at the data pointer; the shape is not consulted further.
    return *tensor.data<const Element>();
}

} // namespace

std::int32_t firstInt32(const ml::Tensor& tensor)
{
    return firstElement<std::int32_t>(tensor, ml::ElementType::int32, "int32");
}

float firstFloat32(const ml::Tensor& tensor) { return firstElement<float>(tensor, ml::ElementType::float32, "float32"); }

} // namespace audrel
