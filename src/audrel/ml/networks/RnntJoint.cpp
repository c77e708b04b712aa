/*
 * Reads the RNN-T joint's dimensions from the file; openJointDecision builds the network from
 * them.
 */
#include "audrel/ml/networks/RnntJoint.h"

#include "audrel/ml/networks/JointDecision.h"
#include "modelformat/ModelFolderLayout.h"

namespace audrel::ml {

std::shared_ptr<Model> openRnntJoint(std::shared_ptr<const GgufFile> file, const ModelConfiguration&)
{
    // durationCount and topK stay 0: no duration logits, no top-K outputs.
    const JointDecisionLayout layout {
        .architecture = std::string(lirra::modelformat::architecture::rnntJoint),
        .vocabSize = file->u32("vocab_size"),
        .encoderDim = file->u32("encoder_dim"),
        .predictorDim = file->u32("predictor_dim"),
        .jointDim = file->u32("joint_dim"),
    };
    return openJointDecision(std::move(file), layout);
}

} // namespace audrel::ml
