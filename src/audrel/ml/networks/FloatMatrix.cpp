#include "audrel/ml/networks/FloatMatrix.h"

#include "audrel/ml/Model.h"

#include <ggml.h>

// This file is compiled with -O3 -ffp-contract=fast (src/audrel/CMakeLists.txt) so that the
// loops below become fused multiply-adds over vector registers; target_clones builds them for
// AVX-512, AVX2 and plain x86-64 and picks one when the program starts. Not under the
// sanitizers: the choosing function runs before their runtime is ready (ThreadSanitizer crashes).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
#define AUDREL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define AUDREL_VECTOR_CLONES
#endif

namespace audrel::ml {

namespace {

constexpr int lanes = 16;

// Four rows at a time share each load of x; each row sums into 16 independent lanes, which
// the compiler keeps in one vector register (or two), and the lanes are added at the end.
AUDREL_VECTOR_CLONES
void multiplyAddRows(const float* matrix, std::int64_t rows, std::int64_t cols, std::int64_t rowStride,
    const float* x, float* y)
{
    std::int64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* w0 = matrix + r * rowStride;
        const float* w1 = w0 + rowStride;
        const float* w2 = w1 + rowStride;
        const float* w3 = w2 + rowStride;
        float a0[lanes] = {};
        float a1[lanes] = {};
        float a2[lanes] = {};
        float a3[lanes] = {};
        std::int64_t k = 0;
        for (; k + lanes <= cols; k += lanes) {
            for (int l = 0; l < lanes; ++l) {
                const float xv = x[k + l];
                a0[l] += w0[k + l] * xv;
                a1[l] += w1[k + l] * xv;
                a2[l] += w2[k + l] * xv;
                a3[l] += w3[k + l] * xv;
            }
        }
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int l = 0; l < lanes; ++l) {
            s0 += a0[l];
            s1 += a1[l];
            s2 += a2[l];
            s3 += a3[l];
        }
        for (; k < cols; ++k) {
            s0 += w0[k] * x[k];
            s1 += w1[k] * x[k];
            s2 += w2[k] * x[k];
            s3 += w3[k] * x[k];
        }
        y[r] += s0;
        y[r + 1] += s1;
        y[r + 2] += s2;
        y[r + 3] += s3;
    }
    for (; r < rows; ++r) {
        const float* w = matrix + r * rowStride;
        float a[lanes] = {};
        std::int64_t k = 0;
        for (; k + lanes <= cols; k += lanes) {
            for (int l = 0; l < lanes; ++l)
                a[l] += w[k + l] * x[k + l];
        }
        float s = 0;
        for (int l = 0; l < lanes; ++l)
            s += a[l];
        for (; k < cols; ++k)
            s += w[k] * x[k];
        y[r] += s;
    }
}

} // namespace

FloatMatrix::FloatMatrix(std::shared_ptr<const GgufFile> file, const std::string& name, const std::vector<std::int64_t>& shape)
    : file_(std::move(file))
    , rows_(shape.size() == 2 ? shape[0] : 1)
    , cols_(shape.back())
{
    const ggml_tensor* tensor = file_->tensor(name, shape);
    if (tensor->type == GGML_TYPE_F32 && tensor->nb[0] == sizeof(float)) {
        data_ = static_cast<const float*>(tensor->data);
        rowStride_ = static_cast<std::int64_t>(tensor->nb[1] / sizeof(float));
        return;
    }
    const ggml_type_traits* traits = ggml_get_type_traits(tensor->type);
    if (traits->to_float == nullptr)
        throw ModelError(ModelError::Kind::wrongShape,
            file_->path().string() + ": tensor " + name + " holds " + ggml_type_name(tensor->type)
                + " values, expected floating-point weights");
    converted_.resize(static_cast<std::size_t>(rows_ * cols_));
    for (std::int64_t r = 0; r < rows_; ++r)
        traits->to_float(static_cast<const char*>(tensor->data) + r * tensor->nb[1], converted_.data() + r * cols_, cols_);
    data_ = converted_.data();
    rowStride_ = cols_;
}

void FloatMatrix::multiplyAdd(const float* x, float* y) const { multiplyAddRows(data_, rows_, cols_, rowStride_, x, y); }

} // namespace audrel::ml
