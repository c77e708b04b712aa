#pragma once

#include <memory>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

namespace audrel::ml {

// `audrel.fastconformer`: the encoder, mel features [1, feat_in, T_mel] to [1, D, ceil(T_mel/8)]
// (x8 convolutional subsampling, then the Conformer layers), one ggml graph per prediction.
// Only the frames that hold audio are computed: the subsampling stack gets the valid mel frames
// plus the padded ones its receptive field reaches when the checkpoint does not mask them, the
// layers get the ceil(mel_length/8) valid encoder frames, and the rest of "encoder" is zero.
std::shared_ptr<Model> openFastConformer(std::shared_ptr<const GgufFile> file, const ModelConfiguration& configuration);

} // namespace audrel::ml
