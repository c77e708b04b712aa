#pragma once

#include "GgufBuilder.h"

#include <cstdint>
#include <vector>

// Small networks with random weights, the GGUF files that hold them, and their outputs
// computed by straightforward loops in double precision, straight from the definitions.

struct PredictorWeights {
    int vocab, embedding, hidden, layers;
    std::vector<float> embed;                                // [V+1, E]
    std::vector<std::vector<float>> wih, whh, bih, bhh;      // per layer: [4H, in], [4H, H], [4H], [4H]

    static PredictorWeights random(int vocab, int embedding, int hidden, int layers, unsigned seed);
    GgufBuilder file() const;

    struct Step {
        std::vector<double> h; // [L*H], the last layer's part is the "decoder" output
        std::vector<double> c; // [L*H]
    };
    // One LSTM step (gates i, f, g, o) for `token` from the state h, c ([L*H] each).
    Step step(int token, const std::vector<float>& h, const std::vector<float>& c) const;
};

struct JointWeights {
    int vocab, encoderDim, predictorDim, jointDim, durations, topK;
    std::vector<float> encW, encB;   // [J, D], [J]
    std::vector<float> predW, predB; // [J, P], [J]
    std::vector<float> outW, outB;   // [V+1+E, J], [V+1+E]

    static JointWeights random(int vocab, int encoderDim, int predictorDim, int jointDim, int durations, int topK,
        unsigned seed);
    // TDT when durations > 0, else RNN-T; the weights stored as `type`.
    GgufBuilder file(ggml_type type = GGML_TYPE_F32) const;
    // The V+1+E logits: outW·ReLU(encW·e + encB + predW·g + predB) + outB.
    std::vector<double> logits(const std::vector<float>& e, const std::vector<float>& g) const;
};

std::vector<float> randomValues(std::size_t count, unsigned seed, float scale = 0.5f);
// What a float looks like after a round trip through float16.
std::vector<float> roundedToHalf(const std::vector<float>& values);
