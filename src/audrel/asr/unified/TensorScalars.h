#pragma once

#include <cstdint>

#include "audrel/ml/Tensor.h"

namespace audrel {

// Element 0 of an integer (int32) or float (float32) network output. Another element type, or
// an empty tensor, breaks the networks' interface: std::invalid_argument.
std::int32_t firstInt32(const ml::Tensor& tensor);
float firstFloat32(const ml::Tensor& tensor);

} // namespace audrel
