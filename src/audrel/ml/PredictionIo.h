#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audrel/ml/Model.h"

namespace audrel::ml {

std::string_view typeName(ElementType type);

// The named inputs and outputs of one prediction, checked against what a network expects.
// Every mismatch is a ModelError(badInput) that names the network, the tensor and what is wrong.
class PredictionIo {
public:
    // Fails when an output backing names an output the network does not have.
    PredictionIo(std::string_view network, const NamedTensors& inputs, const PredictionOptions& options,
        const std::vector<std::string>& outputNames);

    const Tensor& input(const std::string& name, ElementType type, const std::vector<std::int64_t>& shape) const;
    // The caller's backing for `name` when there is one, else a new zero-filled tensor.
    Tensor output(const std::string& name, ElementType type, const std::vector<std::int64_t>& shape) const;

private:
    void check(const Tensor& tensor, std::string_view role, const std::string& name, ElementType type,
        const std::vector<std::int64_t>& shape) const;

    std::string network_;
    const NamedTensors& inputs_;
    const PredictionOptions& options_;
};

// Copy a tensor's elements to or from packed memory in row-major order of its shape, following
// its strides (which may be anything, negative included).
void readElements(const Tensor& source, void* destination);
void writeElements(const void* source, const Tensor& destination);

} // namespace audrel::ml
