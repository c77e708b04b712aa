#pragma once

#include <cstddef>
#include <initializer_list>

#include "audrel/ml/Model.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace audrel::ml {

// One ggml computation on the calling thread, for networks that build a graph per prediction:
//
//     GraphCompute compute(configuration);
//     ggml_tensor* x = ggml_new_tensor_1d(compute.context(), GGML_TYPE_F32, n);
//     ggml_tensor* y = ggml_mul_mat(compute.context(), weights, x);  // weights from a GgufFile
//     compute.allocate({ y });
//     setInput(x, xTensor);
//     compute.run();
//     readOutput(y, yTensor);
//
// Every tensor made in context() is placed by allocate(); weights are used in place. The
// metadata memory, the ggml backend, its thread pool and the allocator with its buffer belong to
// the calling thread and serve its next computation again, so concurrent predictions share
// nothing but the cores (run() leases them from CoreShare) and a repeated one allocates nothing
// once those buffers have grown to size. One GraphCompute at a time per thread.
class GraphCompute {
public:
    explicit GraphCompute(const ModelConfiguration& configuration, std::size_t maxNodes = 2048);
    ~GraphCompute();
    GraphCompute(const GraphCompute&) = delete;
    GraphCompute& operator=(const GraphCompute&) = delete;

    ggml_context* context() const { return context_; }
    ggml_cgraph* graph() const { return graph_; }

    // Builds the graph that computes `outputs` and gives memory to each of its tensors.
    void allocate(std::initializer_list<ggml_tensor*> outputs);
    void run();

    struct Workspace;

private:
    static Workspace& threadWorkspace();

    Workspace& workspace_;
    int threads_;
    std::size_t maxNodes_;
    ggml_context* context_ = nullptr;
    ggml_cgraph* graph_ = nullptr;
};

// Copies a tensor's elements (any strides) into an allocated graph input of the same type
// and element count, and an output back out (into a backing in place).
void setInput(ggml_tensor* input, const Tensor& values);
void readOutput(const ggml_tensor* output, const Tensor& destination);

} // namespace audrel::ml
