// One encoder-sized matrix product on ggml's CPU backend: [4096 x 1024] weights times 188
// frames of 1024 values, for each weight type and thread count. It tells which ggml libraries
// (prebuilt or built from the bundle) and which weight buffer run fastest on this machine.
//
//   lirra-ggml-matmul-probe [--types f32,f16,q8_0,q4_0] [--threads 1,2] [--seconds 1.5]
//                           [--buffers CPU,CPU_REPACK,AMX]
//
// Each type is timed in the plain CPU buffer and in every extra weight buffer the CPU backend
// offers for it (CPU_REPACK, AMX), the way llama.cpp places weights.

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Times one matrix product on ggml's CPU backend for every weight type, weight buffer and thread
// count asked for. main draws one set of random weights and inputs, encodes the weights once per
// type, then builds a Probe for each buffer. A Probe describes two metadata-only contexts
// (weights, and input with output), builds a one-node graph, and gives each context its own
// backend buffer; it must be loaded before it is timed. Each thread count gets a new backend, and
// each row prints the best and median milliseconds, GFLOP/s from the best run, and the first
// output value.
constexpr int64_t kInputs = 1024;
constexpr int64_t kOutputs = 4096;
constexpr int64_t kFrames = 188;

// Empty items are dropped, so "1,,2" gives two entries and an empty string gives none.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// Only these four names are accepted; any other name ends the process with exit code 2 before
// anything is timed.
ggml_type typeNamed(const std::string& name)
{
    if (name == "f32")
        return GGML_TYPE_F32;
    if (name == "f16")
        return GGML_TYPE_F16;
    if (name == "q8_0")
        return GGML_TYPE_Q8_0;
    if (name == "q4_0")
        return GGML_TYPE_Q4_0;
    std::fprintf(stderr, "unknown type %s (f32, f16, q8_0, q4_0)\n", name.c_str());
    std::exit(2);
}

// Weights in the layout of `type`, converted from the same random floats for every type.
std::vector<uint8_t> encodeWeights(ggml_type type, const std::vector<float>& values)
{
    // One row of 1024 values times 4096 rows; for f32 a row is 4096 bytes, so the buffer is 16
    // MiB.
    std::vector<uint8_t> bytes(ggml_row_size(type, kInputs) * kOutputs);
    if (type == GGML_TYPE_F32) {
        // Copies bytes.size() bytes from values, which holds exactly kInputs * kOutputs floats
        // only because main sizes it so.
        std::memcpy(bytes.data(), values.data(), bytes.size());
    } else if (type == GGML_TYPE_F16) {
        ggml_fp32_to_fp16_row(
            values.data(), reinterpret_cast<ggml_fp16_t*>(bytes.data()), static_cast<int64_t>(values.size()));
    } else {
        // Quantizes kOutputs rows of kInputs values from row 0; nullptr passes no importance
        // weights.
        ggml_quantize_chunk(type, values.data(), bytes.data(), 0, kOutputs, kInputs, nullptr);
    }
    return bytes;
}

struct Measurement {
    double bestMs;
    double medianMs;
};

class Probe {
public:
    Probe(ggml_backend_dev_t device, ggml_type type, ggml_backend_buffer_type_t weightBuffer)
        : device_(device)
    {
        // no_alloc is true: each context holds only the headers of up to four tensors and one
        // graph, and the data comes from backend buffers allocated below.
        ggml_init_params params { ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true };
        weightContext_ = ggml_init(params);
        computeContext_ = ggml_init(params);
        // ne0 = kInputs and ne1 = kOutputs, so ggml_mul_mat's shared first dimension is 1024 and
        // the result is 4096 x 188.
        weights_ = ggml_new_tensor_2d(weightContext_, type, kInputs, kOutputs);
        input_ = ggml_new_tensor_2d(computeContext_, GGML_TYPE_F32, kInputs, kFrames);
        output_ = ggml_mul_mat(computeContext_, weights_, input_);
        graph_ = ggml_new_graph(computeContext_);
        ggml_build_forward_expand(graph_, output_);
        // Only the weights go in the chosen buffer type; input and output stay in the device's
        // plain buffer. Either allocation can fail and return null, which supported() checks.
        weightStorage_ = ggml_backend_alloc_ctx_tensors_from_buft(weightContext_, weightBuffer);
        computeStorage_
            = ggml_backend_alloc_ctx_tensors_from_buft(computeContext_, ggml_backend_dev_buffer_type(device));
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe()
    {
        ggml_backend_buffer_free(weightStorage_);
        ggml_backend_buffer_free(computeStorage_);
        ggml_free(weightContext_);
        ggml_free(computeContext_);
    }

    bool supported() const
    {
        // Besides both allocations, the device must accept the product with its weights in this
        // buffer type; main skips the probe otherwise.
        return weightStorage_ && computeStorage_ && ggml_backend_dev_supports_op(device_, output_);
    }

    void load(const std::vector<uint8_t>& weights, const std::vector<float>& input)
    {
        // Writes whole tensors from offset 0, so the byte counts must match the sizes fixed in the
        // constructor.
        ggml_backend_tensor_set(weights_, weights.data(), 0, weights.size());
        ggml_backend_tensor_set(input_, input.data(), 0, input.size() * sizeof(float));
    }

    Measurement time(ggml_backend_t backend, double seconds)
    {
        // Three untimed computes first, so that first-use costs stay out of the timed runs.
        for (int i = 0; i < 3; ++i)
            ggml_backend_graph_compute(backend, graph_);
        std::vector<double> runs;
        const auto start = std::chrono::steady_clock::now();
        // At least five timed runs, then more until `seconds` have passed; with --seconds 0 it
        // still runs five times, and the median is runs[2].
        while (runs.size() < 5
            || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
            const auto before = std::chrono::steady_clock::now();
            if (ggml_backend_graph_compute(backend, graph_) != GGML_STATUS_SUCCESS) {
                std::fprintf(stderr, "graph compute failed\n");
                std::exit(1);
            }
            runs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        }
        std::sort(runs.begin(), runs.end());
        return { runs.front(), runs[runs.size() / 2] };
    }

    // First output value, to show that every variant computes the same product.
    float firstOutput() const
    {
        float value = 0;
        ggml_backend_tensor_get(output_, &value, 0, sizeof value);
        return value;
    }

private:
    ggml_backend_dev_t device_;
    ggml_context* weightContext_ = nullptr;
    ggml_context* computeContext_ = nullptr;
    ggml_tensor* weights_ = nullptr;
    ggml_tensor* input_ = nullptr;
    ggml_tensor* output_ = nullptr;
    ggml_cgraph* graph_ = nullptr;
    ggml_backend_buffer_t weightStorage_ = nullptr;
    ggml_backend_buffer_t computeStorage_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    std::string types = "f32,f16,q8_0,q4_0";
    std::string threads = "1,2";
    std::string bufferNames;
    double seconds = 1.5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--types")
            types = argv[i + 1];
        else if (flag == "--threads")
            threads = argv[i + 1];
        else if (flag == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (flag == "--buffers")
            bufferNames = argv[i + 1];
    }

#ifdef LIRRA_GGML_BACKEND_DIR
    // Libraries with runtime CPU variants: load the best one for this processor.
    ggml_backend_load_all_from_path(LIRRA_GGML_BACKEND_DIR);
#endif
    // Only the first CPU device found is measured.
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (!device) {
        std::fprintf(stderr, "no CPU backend\n");
        return 1;
    }
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(device);
    // These three entry points are looked up by name and may be null: without a thread setter
    // every thread count runs at the backend's default, and without extra buffers only the plain
    // buffer is timed.
    auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
    auto extraBuffers = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_dev_get_extra_bufts"));
    auto features = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));

    std::printf("# %s", ggml_backend_dev_description(device));
    if (features) {
        for (auto* f = features(reg); f && f->name; ++f)
            std::printf(" %s=%s", f->name, f->value);
    }
    std::printf("\n# [%lld x %lld] weights x %lld frames\n", static_cast<long long>(kOutputs),
        static_cast<long long>(kInputs), static_cast<long long>(kFrames));
    std::printf("%-6s %-11s %7s %9s %9s %8s %12s\n", "type", "buffer", "threads", "best_ms", "median_ms", "GFLOP/s",
        "first_value");

    // The list of extra buffers ends at a null entry; the plain buffer is added last, so it prints
    // last for each type.
    std::vector<ggml_backend_buffer_type_t> buffers;
    if (extraBuffers) {
        for (auto* b = extraBuffers(device); b && *b; ++b)
            buffers.push_back(*b);
    }
    buffers.push_back(ggml_backend_dev_buffer_type(device));
    // Keeps only buffer types whose ggml name equals one of the given names exactly; names the
    // device does not offer just give no rows.
    if (!bufferNames.empty()) {
        const std::vector<std::string> wanted = splitList(bufferNames);
        std::erase_if(buffers, [&](ggml_backend_buffer_type_t b) {
            return std::find(wanted.begin(), wanted.end(), ggml_backend_buft_name(b)) == wanted.end();
        });
    }

    // A fixed seed gives the same weights and input on every run, so first_value can be compared
    // between library builds.
    std::mt19937 random(42);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> weightValues(kInputs * kOutputs);
    std::vector<float> input(kInputs * kFrames);
    for (float& v : weightValues)
        v = uniform(random);
    for (float& v : input)
        v = uniform(random);

    // 2 * 1024 * 4096 * 188 = 1,577,058,304 operations; a best run of 10 ms prints 1.577e9 / 1e7 =
    // 157.7 GFLOP/s.
    const double flops = 2.0 * kInputs * kOutputs * kFrames;
    for (const std::string& typeName : splitList(types)) {
        const ggml_type type = typeNamed(typeName);
        const std::vector<uint8_t> weights = encodeWeights(type, weightValues);
        for (ggml_backend_buffer_type_t buffer : buffers) {
            // The weight buffer is fixed when a Probe is built, so each buffer gets its own Probe,
            // loaded with the same encoded bytes.
            Probe probe(device, type, buffer);
            if (!probe.supported())
                continue;
            probe.load(weights, input);
            for (const std::string& threadText : splitList(threads)) {
                const int n = std::atoi(threadText.c_str());
                // A new backend for each thread count, freed after its row; the probe's buffers
                // and graph outlive it and are reused.
                ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
                if (setThreads)
                    setThreads(backend, n);
                const Measurement m = probe.time(backend, seconds);
                std::printf("%-6s %-11s %7d %9.2f %9.2f %8.1f %12.5f\n", typeName.c_str(),
                    ggml_backend_buft_name(buffer), n, m.bestMs, m.medianMs, flops / (m.bestMs * 1e6),
                    probe.firstOutput());
                std::fflush(stdout);
                ggml_backend_free(backend);
            }
        }
    }
    return 0;
}
