#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "audrel/ml/Tensor.h"

namespace audrel::ml {

// Named tensors in and out of a network.
using NamedTensors = std::map<std::string, Tensor>;

struct PredictionOptions {
    // Outputs the caller has allocated: the network writes these in place and returns them.
    NamedTensors outputBackings;
};

enum class ComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    int threads = 0; // most threads per prediction; 0: every physical core (shared, see CoreShare)
};

// One opened network. predict() may be called from several threads at once on one model.
class Model {
public:
    virtual ~Model() = default;
    virtual std::string architecture() const = 0;
    virtual const std::vector<std::string>& inputNames() const = 0;
    virtual const std::vector<std::string>& outputNames() const = 0;
    virtual NamedTensors predict(const NamedTensors& inputs, const PredictionOptions& options = {}) const = 0;
};

// Why a model could not be opened or run; what() is the fixed message.
class ModelError : public std::runtime_error {
public:
    enum class Kind { missingFile, notGguf, wrongArchitecture, missingKey, missingTensor, wrongShape, badInput, runtime };

    ModelError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Opens a network file (one GGUF file) with the given compute units; a file whose
// general.architecture is not `expectedArchitecture` (when given) is refused.
std::shared_ptr<Model> openModel(const std::filesystem::path& path, const ModelConfiguration& configuration = {},
    std::string_view expectedArchitecture = {});

} // namespace audrel::ml
