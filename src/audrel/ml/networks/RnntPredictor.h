#pragma once

#include <memory>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

namespace audrel::ml {

// `audrel.rnnt_predictor`: the prediction network, an embedding and a stacked LSTM, one token
// per prediction.
std::shared_ptr<Model> openRnntPredictor(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration);

} // namespace audrel::ml
