#include "audrel/ml/networks/MatrixPlacement.h"

#include "audrel/ml/Model.h"
#include "audrel/ml/networks/Int8Matrix.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace audrel::ml {

namespace {

struct ContextFree {
    void operator()(ggml_context* context) const { ggml_free(context); }
};

// Once a matrix has its copy, the file's pages of it only cost resident memory: hand back the
// pages that lie wholly inside it. They are read-only pages of a file mapping, so a later read
// (none is expected) would fault the same bytes back in.
void releaseFilePages(const void* data, std::size_t bytes)
{
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t last = (begin + bytes) / pageSize * pageSize;
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

ggml_context* metadataContext(std::size_t tensors)
{
    ggml_context* context = ggml_init({ ggml_tensor_overhead() * tensors, nullptr, /*no_alloc=*/true });
    if (context == nullptr)
        throw ModelError(ModelError::Kind::runtime, "ggml could not create a weight context");
    return context;
}

} // namespace

MatrixPlacement::MatrixPlacement(ggml_backend_device* device, std::size_t capacity)
    : device_(device)
    , capacity_(capacity)
{
    auto extraTypes = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(ggml_backend_reg_get_proc_address(
        ggml_backend_dev_backend_reg(device), "ggml_backend_dev_get_extra_bufts"));
    if (extraTypes != nullptr) {
        for (ggml_backend_buffer_type_t* type = extraTypes(device); type != nullptr && *type != nullptr; ++type)
            extraTypes_.push_back(*type);
    }
}

MatrixPlacement::~MatrixPlacement()
{
    for (Destination& destination : destinations_) {
        if (destination.buffer != nullptr)
            ggml_backend_buffer_free(destination.buffer);
        ggml_free(destination.context);
    }
}

// The first extra buffer whose matrix product takes this weight (asked the way llama.cpp asks:
// the backend judges an example product whose weight sits in an empty buffer of that type).
ggml_backend_buffer_type* MatrixPlacement::bufferTypeFor(const ggml_tensor* weight) const
{
    if (ggml_n_dims(weight) != 2)
        return nullptr;
    for (ggml_backend_buffer_type_t type : extraTypes_) {
        // This release's AMX kernels compute wrong products for rows of a single 32-value block
        // (input width 32; Q8_0 and Q4_0, at some frame counts), and so narrow a matrix gains
        // nothing from moving anyway.
        if (std::string_view(ggml_backend_buft_name(type)) == "AMX" && weight->ne[0] < 64)
            continue;
        std::unique_ptr<ggml_context, ContextFree> context(metadataContext(4));
        ggml_tensor* copy = ggml_dup_tensor(context.get(), weight);
        ggml_tensor* activations = ggml_new_tensor_2d(context.get(), GGML_TYPE_F32, weight->ne[0], 64);
        ggml_tensor* product = ggml_mul_mat(context.get(), copy, activations);
        ggml_backend_buffer_t empty = ggml_backend_buft_alloc_buffer(type, 0);
        copy->buffer = empty;
        const bool supported = ggml_backend_dev_supports_op(device_, product);
        ggml_backend_buffer_free(empty);
        if (supported)
            return type;
    }
    return nullptr;
}

ggml_tensor* MatrixPlacement::place(ggml_tensor* weight)
{
    ggml_backend_buffer_type* type = bufferTypeFor(weight);
    if (type == nullptr)
        return weight;
    Destination* destination = nullptr;
    for (Destination& candidate : destinations_) {
        if (candidate.type == type)
            destination = &candidate;
    }
    if (destination == nullptr)
        destination = &destinations_.emplace_back(Destination { type, metadataContext(capacity_) });
    if (destination->copies.size() >= capacity_)
        throw ModelError(ModelError::Kind::runtime, "More weight matrices placed than announced");
    ggml_tensor* copy = ggml_dup_tensor(destination->context, weight);
    ggml_set_name(copy, ggml_get_name(weight));
    destination->copies.emplace_back(copy, weight);
    return copy;
}

const Int8Matrix* MatrixPlacement::int8For(const ggml_tensor* weight)
{
    if (weight->type != GGML_TYPE_Q8_0 || ggml_backend_dev_type(device_) != GGML_BACKEND_DEVICE_TYPE_CPU
        || !Int8Matrix::supported() || isPlacedCopy(weight))
        return nullptr;
    const Int8Matrix* matrix = int8Matrices_.emplace_back(std::make_unique<Int8Matrix>(weight)).get();
    releaseFilePages(weight->data, ggml_nbytes(weight));
    return matrix;
}

bool MatrixPlacement::isPlacedCopy(const ggml_tensor* weight) const
{
    for (const Destination& destination : destinations_) {
        for (const auto& [copy, source] : destination.copies) {
            if (copy == weight)
                return true;
        }
    }
    return false;
}

void MatrixPlacement::load()
{
    for (Destination& destination : destinations_) {
        if (destination.buffer != nullptr)
            continue;
        destination.buffer = ggml_backend_alloc_ctx_tensors_from_buft(destination.context, destination.type);
        if (destination.buffer == nullptr) {
            throw ModelError(ModelError::Kind::runtime,
                std::string("ggml could not allocate its ") + ggml_backend_buft_name(destination.type)
                    + " weight buffer");
        }
        ggml_backend_buffer_set_usage(destination.buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
        // Setting a tensor of these buffers converts the plain layout into theirs.
        for (const auto& [copy, source] : destination.copies) {
            ggml_backend_tensor_set(copy, source->data, 0, ggml_nbytes(source));
            releaseFilePages(source->data, ggml_nbytes(source));
        }
    }
}

std::size_t MatrixPlacement::placedBytes() const
{
    std::size_t bytes = 0;
    for (const Destination& destination : destinations_) {
        if (destination.buffer != nullptr)
            bytes += ggml_backend_buffer_get_size(destination.buffer);
    }
    return bytes;
}

} // namespace audrel::ml
