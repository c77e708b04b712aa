/*
 * Runs one ggml graph at a time on the calling thread, reusing per-thread resources between
 * computations. The constructor refuses to start while another computation on the thread is open,
 * makes sure the thread's backend matches the chosen device, grows its thread pool and metadata
 * memory if needed, and creates a context that holds tensor headers only. allocate builds the
 * graph and places its tensors with the thread's allocator, and run leases cores and computes.
 * setInput and readOutput copy values across, directly when the buffer is host memory and through
 * a staging copy otherwise.
 */
#include "audrel/ml/GraphCompute.h"

#include "audrel/ml/ComputeDevice.h"
#include "compute/ComputeThreads.h"
#include "audrel/ml/PredictionIo.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <memory>
#include <vector>

namespace audrel::ml {

// One instance lives per thread; it is destroyed at thread exit, and its destructor releases the
// backend and the allocator.
struct GraphCompute::Workspace {
    std::vector<std::byte> metadata;
    ggml_backend_dev_t device = nullptr;
    ggml_backend_t backend = nullptr;
    ggml_gallocr_t allocator = nullptr;
    ggml_backend_set_n_threads_t setThreads = nullptr;
    std::unique_ptr<lirra::compute::ThreadPool> pool;
    // True while a GraphCompute on this thread owns the metadata memory, so that a second one
    // cannot reuse that memory underneath it.
    bool busy = false;

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { release(); }

    // The allocator is freed before the backend whose buffer type it was created with.
    void release()
    {
        if (allocator != nullptr)
            ggml_gallocr_free(allocator);
        if (backend != nullptr)
            ggml_backend_free(backend);
        allocator = nullptr;
        backend = nullptr;
        device = nullptr;
        pool.reset();
    }

    // A backend of `computeDevice`, kept for the thread's next computation on that device.
    void prepare(ggml_backend_dev_t computeDevice)
    {
        // A backend for the same device is kept. Switching devices releases the old backend,
        // allocator and pool first.
        if (backend != nullptr && device == computeDevice)
            return;
        release();
        backend = ggml_backend_dev_init(computeDevice, nullptr);
        if (backend == nullptr)
            throw ModelError(ModelError::Kind::runtime,
                std::string("ggml could not start its ") + ggml_backend_dev_name(computeDevice) + " backend");
        device = computeDevice;
        allocator = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend));
        // Looked up through the backend's registry, so it stays null when the backend offers no
        // thread-count setter; run checks for null.
        setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(ggml_backend_reg_get_proc_address(
            ggml_backend_dev_backend_reg(computeDevice), "ggml_backend_set_n_threads"));
    }

    // The thread's pool, of at least `threads` threads, serves every computation it runs.
    void providePool(int threads)
    {
        // The pool only grows: a pool of 4 threads serves a request for 2, and a request for 8
        // replaces it.
        if (pool != nullptr && pool->threads() >= threads)
            return;
        // The backend lets go of the old pool before it is freed.
        auto larger = std::make_unique<lirra::compute::ThreadPool>(threads);
        // The new pool is attached before the move, so the backend already uses it when the old
        // pool is destroyed.
        larger->attach(backend);
        pool = std::move(larger);
    }
};

GraphCompute::GraphCompute(const ModelConfiguration& configuration, std::size_t maxNodes)
    : workspace_(threadWorkspace())
    , threads_(threadCount(configuration))
    , maxNodes_(maxNodes)
{
    if (workspace_.busy)
        throw ModelError(ModelError::Kind::runtime, "A ggml computation is already running on this thread");
    workspace_.prepare(computeDevice(configuration.computeUnits));
    workspace_.providePool(threads_);

    // Tensor and graph headers only: the data goes to the allocator's buffer.
    const std::size_t size = ggml_tensor_overhead() * maxNodes + ggml_graph_overhead_custom(maxNodes, false);
    if (workspace_.metadata.size() < size)
        workspace_.metadata.resize(size);
    context_ = ggml_init({ size, workspace_.metadata.data(), /*no_alloc=*/true });
    if (context_ == nullptr)
        throw ModelError(ModelError::Kind::runtime, "ggml could not create a compute context");
    // Set only after every step above succeeded, so a constructor that throws leaves the thread
    // free.
    workspace_.busy = true;
}

GraphCompute::~GraphCompute()
{
    ggml_free(context_);
    workspace_.busy = false;
}

void GraphCompute::allocate(std::initializer_list<ggml_tensor*> outputs)
{
    // A fresh graph is built in the context on each call, limited to maxNodes_ nodes.
    graph_ = ggml_new_graph_custom(context_, maxNodes_, false);
    for (ggml_tensor* output : outputs) {
        // Marking outputs keeps the allocator from reusing their memory for later nodes before
        // they are read.
        ggml_set_output(output);
        ggml_build_forward_expand(graph_, output);
    }
    if (!ggml_gallocr_alloc_graph(workspace_.allocator, graph_))
        throw ModelError(ModelError::Kind::runtime, "ggml could not allocate memory for a computation");
}

void GraphCompute::run()
{
    const lirra::compute::CoreShare::Lease cores = lirra::compute::CoreShare::process().acquire(threads_);
    // The backend gets the thread count of the lease, not threads_, so concurrent computations
    // share the cores.
    if (workspace_.setThreads != nullptr)
        workspace_.setThreads(workspace_.backend, cores.threads());
    if (ggml_backend_graph_compute(workspace_.backend, graph_) != GGML_STATUS_SUCCESS)
        throw ModelError(ModelError::Kind::runtime, "ggml failed to compute a network");
}

GraphCompute::Workspace& GraphCompute::threadWorkspace()
{
    thread_local Workspace workspace;
    return workspace;
}

namespace {

void checkMatch(const ggml_tensor* tensor, const Tensor& values)
{
    // The graph tensor must have the same element type code, the same element count and contiguous
    // memory. Shapes may differ as long as the counts agree.
    if (static_cast<int>(tensor->type) != typeCode(values.type()) || ggml_nelements(tensor) != values.count()
        || !ggml_is_contiguous(tensor))
        throw ModelError(ModelError::Kind::runtime,
            std::string("Tensor ") + values.shapeDescription() + " does not match graph tensor " + ggml_get_name(tensor));
}

} // namespace

void setInput(ggml_tensor* input, const Tensor& values)
{
    checkMatch(input, values);
    // Host buffers are written in place. Other buffers get a packed copy, which is then
    // transferred with ggml_backend_tensor_set.
    if (ggml_backend_buffer_is_host(input->buffer)) {
        readElements(values, input->data);
    } else {
        std::vector<std::byte> packed(ggml_nbytes(input));
        readElements(values, packed.data());
        ggml_backend_tensor_set(input, packed.data(), 0, packed.size());
    }
}

void readOutput(const ggml_tensor* output, const Tensor& destination)
{
    checkMatch(output, destination);
    if (ggml_backend_buffer_is_host(output->buffer)) {
        writeElements(output->data, destination);
    } else {
        std::vector<std::byte> packed(ggml_nbytes(output));
        ggml_backend_tensor_get(output, packed.data(), 0, packed.size());
        writeElements(packed.data(), destination);
    }
}

} // namespace audrel::ml
