#pragma once

#include "audrel/ml/Model.h"

struct ggml_backend_device;

namespace audrel::ml {

// The device a network computes on for the configured compute units.
ggml_backend_device* computeDevice(ComputeUnits units);

// Threads for one computation: the configured count, or every physical core when it is 0.
int threadCount(const ModelConfiguration& configuration);

} // namespace audrel::ml
