#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "importer/CheckpointInfo.h"
#include "importer/GgufWriter.h"
#include "importer/NemoCheckpoint.h"

namespace lirra::importer {

// Encoder precisions: the "int8" encoders are Q8_0, "int4" Q4_0, "fp16" F16; f32 keeps the
// checkpoint's values.
enum class EncoderPrecision { f32, f16, q8_0, q4_0 };

std::string precisionName(EncoderPrecision precision);

// The four networks of a repository folder, each as the keys and tensors of one GGUF file.
// Tensors are produced from the checkpoint only when written.
struct NetworkFile {
    GgufWriter writer;
    std::vector<PlannedTensor> tensors;
    std::uint64_t elements() const;
};

NetworkFile preprocessorFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name);
// BatchNorm folded into each depthwise convolution (in double precision), kernel-1
// convolutions stored as [out, in]; the 2-D weights take the precision (F16 for rows that are
// not whole quantisation blocks).
NetworkFile encoderFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name,
    EncoderPrecision precision);
NetworkFile decoderFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name);
NetworkFile jointFile(const NemoCheckpoint& checkpoint, const CheckpointInfo& info, const std::string& name, int topK);

} // namespace lirra::importer
