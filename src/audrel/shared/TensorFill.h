#pragma once

#include "audrel/ml/Tensor.h"

namespace audrel {

// Sets every element of the tensor to zero, following its strides (memory between elements,
// such as alignment padding, is left alone).
void zeroElements(const ml::Tensor& tensor);

} // namespace audrel
