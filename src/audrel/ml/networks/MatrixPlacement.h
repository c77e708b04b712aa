#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct ggml_backend_buffer;
struct ggml_backend_buffer_type;
struct ggml_backend_device;
struct ggml_context;
struct ggml_tensor;

namespace audrel::ml {

class Int8Matrix;

// Where a network's large weight matrices live while it runs. The CPU backend offers extra
// weight buffers (AMX tiles, repacked quantised blocks) whose matrix products are several times
// faster than those over the plain layout in the mapped file; like llama.cpp, a matrix goes into
// the first such buffer that can multiply it, as a repacked copy made once at load, and stays in
// the file otherwise. Only ggml_mul_mat may read a placed matrix (its bytes are in that buffer's
// own layout), with float32 activations as the second operand.
class MatrixPlacement {
public:
    // `capacity`: the most matrices that will be placed.
    MatrixPlacement(ggml_backend_device* device, std::size_t capacity);
    ~MatrixPlacement();
    MatrixPlacement(const MatrixPlacement&) = delete;
    MatrixPlacement& operator=(const MatrixPlacement&) = delete;

    // The tensor to multiply in place of `weight` (a matrix [in, out] of the file): a copy in an
    // extra buffer once load() has run, or `weight` itself.
    ggml_tensor* place(ggml_tensor* weight);

    // The int8 product's copy of `weight` (as place() returned it) where that product is faster
    // than ggml's: a Q8_0 matrix left in the file, computed on a processor with AVX-512 VNNI.
    // Made at once from the file's bytes, whose pages are then handed back. None otherwise.
    const Int8Matrix* int8For(const ggml_tensor* weight);

    // Allocates the extra buffers and copies the placed matrices into them.
    void load();

    // Bytes held in extra buffers.
    std::size_t placedBytes() const;

private:
    struct Destination {
        ggml_backend_buffer_type* type;
        ggml_context* context;
        ggml_backend_buffer* buffer = nullptr;
        std::vector<std::pair<ggml_tensor*, const ggml_tensor*>> copies; // (copy, source)
    };

    ggml_backend_buffer_type* bufferTypeFor(const ggml_tensor* weight) const;
    bool isPlacedCopy(const ggml_tensor* weight) const;

    ggml_backend_device* device_;
    std::size_t capacity_;
    std::vector<ggml_backend_buffer_type*> extraTypes_;
    std::vector<Destination> destinations_;
    std::vector<std::unique_ptr<Int8Matrix>> int8Matrices_;
};

} // namespace audrel::ml
