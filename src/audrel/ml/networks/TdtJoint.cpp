/*
 * Opens the TDT joint. It reads the durations list and the network sizes from the file's metadata,
 * then hands them to the shared joint-decision loader.
 */
#include "audrel/ml/networks/TdtJoint.h"

#include "audrel/ml/networks/JointDecision.h"
#include "modelformat/ModelFolderLayout.h"

namespace audrel::ml {

std::shared_ptr<Model> openTdtJoint(std::shared_ptr<const GgufFile> file, const ModelConfiguration&)
{
    // Only the number of durations enters the layout, so the values themselves are not checked
    // here. An empty list fails before any other key is read.
    const std::vector<std::uint32_t> durations = file->u32Array("durations");
    if (durations.empty())
        throw ModelError(ModelError::Kind::wrongShape, file->path().string() + ": the list of durations is empty");
    const JointDecisionLayout layout {
        .architecture = std::string(lirra::modelformat::architecture::tdtJoint),
        .vocabSize = file->u32("vocab_size"),
        .encoderDim = file->u32("encoder_dim"),
        .predictorDim = file->u32("predictor_dim"),
        .jointDim = file->u32("joint_dim"),
        .durationCount = static_cast<std::int64_t>(durations.size()),
        .topK = file->u32("top_k"),
    };
    // The file is moved only after every metadata read above has used it.
    return openJointDecision(std::move(file), layout);
}

} // namespace audrel::ml
