#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audrel/ml/GgufFile.h"
#include "audrel/ml/Model.h"

namespace audrel::ml {

// What distinguishes the joint networks with a decision head (`audrel.tdt_joint`,
// `audrel.rnnt_joint`); their hyperparameters, read by TdtJoint.cpp and RnntJoint.cpp.
struct JointDecisionLayout {
    std::string architecture;
    std::int64_t vocabSize = 0;     // V; blank = V
    std::int64_t encoderDim = 0;    // D
    std::int64_t predictorDim = 0;  // P
    std::int64_t jointDim = 0;      // J
    std::int64_t durationCount = 0; // duration logits after the V+1 token logits; 0 for RNN-T
    std::int64_t topK = 0;          // K; 0: no top-K outputs
};

// Fetches the joint's tensors ("joint.enc", "joint.pred", "joint.joint_net.2") and makes the
// network: ReLU(enc(e) + pred(g)) through the output layer, then the decision.
std::shared_ptr<Model> openJointDecision(std::shared_ptr<const GgufFile> file, const JointDecisionLayout& layout);

} // namespace audrel::ml
