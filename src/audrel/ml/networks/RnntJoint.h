#pragma once

#include <memory>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

namespace audrel::ml {

// `audrel.rnnt_joint`: the single-step RNN-T joint with its decision head (token and probability).
std::shared_ptr<Model> openRnntJoint(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration);

} // namespace audrel::ml
