/*
 * Checks that the program links against ggml and llama and that the ggml CPU backend computes
 * correctly. Each graph test creates tensor metadata in a context that holds no data, builds the
 * graph, then allocates one backend buffer for every tensor in that context, uploads the inputs,
 * computes and reads the output back. Graph owns the context, the buffer and the backend, so all
 * tensors must exist before compute is called. A custom operation records the task count, task
 * index and thread it is called with, so the threads test can compare what ggml ran with the count
 * given to the backend.
 */
#include <gtest/gtest.h>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <llama.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The CPU backend, loaded once: with runtime CPU variants libggml picks the best one here.
ggml_backend_dev_t cpuDevice()
{
    // call_once makes the path loading happen once per process, however many tests call cpuDevice;
    // without LIRRA_GGML_BACKEND_DIR the lambda does nothing and only backends already registered
    // are found.
    static std::once_flag loaded;
    std::call_once(loaded, [] {
#ifdef LIRRA_GGML_BACKEND_DIR
        ggml_backend_load_all_from_path(LIRRA_GGML_BACKEND_DIR);
#endif
    });
    // This can be null if no CPU device is registered, which CpuBackendIsAvailable asserts
    // against.
    return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
}

ggml_backend_t cpuBackend(int threads)
{
    ggml_backend_dev_t device = cpuDevice();
    ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
    // The thread setter is looked up by name through the device's registry; if the lookup gives
    // null, or init failed, no thread count is set.
    auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(device), "ggml_backend_set_n_threads"));
    if (backend && setThreads)
        setThreads(backend, threads);
    return backend;
}

// Owns a no-alloc context, the backend buffer of its tensors and the backend.
struct Graph {
    ggml_backend_t backend;
    ggml_context* context;
    ggml_backend_buffer_t buffer = nullptr;

    explicit Graph(int threads)
        : backend(cpuBackend(threads))
        , context(ggml_init({ ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true }))
    {
    }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph()
    {
        // The buffer is released before the context and the backend that its tensors belong to.
        ggml_backend_buffer_free(buffer);
        ggml_free(context);
        ggml_backend_free(backend);
    }

    std::vector<float> compute(
        ggml_tensor* output, const std::vector<std::pair<ggml_tensor*, std::vector<float>>>& inputs)
    {
        ggml_cgraph* graph = ggml_new_graph(context);
        ggml_build_forward_expand(graph, output);
        // Allocation comes after the graph is built, so inputs, intermediate results and the
        // output all get storage in this buffer.
        buffer = ggml_backend_alloc_ctx_tensors(context, backend);
        for (const auto& [tensor, values] : inputs)
            ggml_backend_tensor_set(tensor, values.data(), 0, ggml_nbytes(tensor));
        // EXPECT rather than ASSERT, so the output is still read back and returned after a failed
        // compute.
        EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
        std::vector<float> result(ggml_nelements(output));
        ggml_backend_tensor_get(output, result.data(), 0, ggml_nbytes(output));
        return result;
    }
};

// What the threads of one custom operation saw.
struct ThreadRecord {
    std::mutex mutex;
    std::set<int> taskCounts;
    std::set<int> taskIndices;
    std::set<std::thread::id> threads;
};

// ggml calls this on each worker thread with ith from 0 to nth-1, concurrently, hence the lock
// around the shared sets.
void recordThread(ggml_tensor*, const ggml_tensor*, int ith, int nth, void* userdata)
{
    auto* record = static_cast<ThreadRecord*>(userdata);
    std::lock_guard lock(record->mutex);
    record->taskCounts.insert(nth);
    record->taskIndices.insert(ith);
    record->threads.insert(std::this_thread::get_id());
}

} // namespace

TEST(GgmlLinkTest, CpuBackendIsAvailable)
{
    ggml_backend_dev_t device = cpuDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ggml_backend_dev_type(device), GGML_BACKEND_DEVICE_TYPE_CPU);
    ggml_backend_t backend = cpuBackend(1);
    ASSERT_NE(backend, nullptr);
    ggml_backend_free(backend);
}

TEST(GgmlLinkTest, MatrixProductPlusBiasGivesExactValues)
{
    Graph g(2);
    // A is 3x2 and B is 2x4; ggml multiplies along the first dimension of both, so A is stored
    // by rows and B by columns, and the 3x4 result comes out by columns.
    ggml_tensor* a = ggml_new_tensor_2d(g.context, GGML_TYPE_F32, 2, 3);
    ggml_tensor* b = ggml_new_tensor_2d(g.context, GGML_TYPE_F32, 2, 4);
    ggml_tensor* bias = ggml_new_tensor_2d(g.context, GGML_TYPE_F32, 3, 4);
    ggml_tensor* output = ggml_add(g.context, ggml_mul_mat(g.context, a, b), bias);

    const std::vector<float> aRows = { 1, 2, /**/ 3, 4, /**/ 5, 6 };
    const std::vector<float> bColumns = { 1, 5, /**/ 2, 6, /**/ 3, 7, /**/ 4, 8 };
    // The last bias column is 0, 0, 100, so the bottom-right entry becomes 68 + 100 = 168.
    const std::vector<float> biasColumns = { 0.5f, 0.5f, 0.5f, /**/ 1, 1, 1, /**/ -1, -1, -1, /**/ 0, 0, 100 };
    const std::vector<float> result = g.compute(output, { { a, aRows }, { b, bColumns }, { bias, biasColumns } });

    // A·B = [[11 14 17 20] [23 30 37 44] [35 46 57 68]], by columns, plus the bias.
    const std::vector<float> expected = { 11.5f, 23.5f, 35.5f, /**/ 15, 31, 47, /**/ 16, 36, 56, /**/ 20, 44, 168 };
    // Exact equality holds because every product, sum and bias here is a small integer or a half,
    // which float represents exactly.
    EXPECT_EQ(result, expected);
}

class GgmlThreadsTest : public testing::TestWithParam<int> { };

TEST_P(GgmlThreadsTest, CpuBackendComputesWithTheThreadCountItIsGiven)
{
    const int threads = GetParam();
    Graph g(threads);
    ThreadRecord record;
    ggml_tensor* input = ggml_new_tensor_1d(g.context, GGML_TYPE_F32, 64);
    // GGML_N_TASKS_MAX asks ggml to run the operation on every thread the backend was given.
    ggml_tensor* output = ggml_map_custom1(g.context, input, recordThread, GGML_N_TASKS_MAX, &record);
    g.compute(output, { { input, std::vector<float>(64, 1.0f) } });

    // With 3 threads every call must see nth 3, the indices must be exactly 0, 1, 2, and three
    // distinct thread ids must appear.
    EXPECT_EQ(record.taskCounts, std::set<int> { threads });
    std::set<int> allIndices;
    for (int i = 0; i < threads; ++i)
        allIndices.insert(i);
    EXPECT_EQ(record.taskIndices, allIndices);
    EXPECT_EQ(record.threads.size(), static_cast<size_t>(threads));
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, GgmlThreadsTest, testing::Values(1, 2, 3));

TEST(LlamaLinkTest, ReportsTheCpuBackend)
{
    // cpuDevice runs first so backends from LIRRA_GGML_BACKEND_DIR are loaded before llama reports
    // what it has.
    cpuDevice();
    llama_backend_init();
    const std::string info = llama_print_system_info();
    llama_backend_free();
    // The full report is printed if "CPU" is absent.
    EXPECT_NE(info.find("CPU"), std::string::npos) << info;
}
