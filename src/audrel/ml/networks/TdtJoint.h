#pragma once

#include <memory>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

namespace audrel::ml {

// `audrel.tdt_joint`: the TDT joint with its decision head (token, probability, duration and
// optionally the top-K token logits).
std::shared_ptr<Model> openTdtJoint(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration);

} // namespace audrel::ml
