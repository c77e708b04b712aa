#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct ggml_context;
struct ggml_tensor;

namespace audrel::ml {

// A weight matrix in the layout of an int8 product with AVX-512 VNNI (vpdpbusd): rows in blocks
// of 32, each block's values 4 inputs at a time, one scale per row and 256 inputs. ggml's Q8_0
// product on x86 converts and scales every 32-value block in floating point; this product adds
// 256 inputs in int32 before it scales, about 3.5 times as fast on one core (bench/README.md,
// "The encoder's int8 product"). The frames are rounded to unsigned bytes with one scale per 256
// inputs, as ONNX Runtime's int8 products round them.
class Int8Matrix {
public:
    static constexpr int blockRows = 32;
    static constexpr int groupInputs = 256;

    // Whether this processor has the instructions (AVX-512 F, BW and VNNI).
    static bool supported();

    // The matrix of a [in, out] ggml tensor of any type ggml can convert to float32.
    explicit Int8Matrix(const ggml_tensor* weight);

    std::int64_t rows() const { return rows_; }
    std::int64_t inputs() const { return inputs_; }

    // rows x frames float32 products of this matrix with `x` ([inputs, frames] float32,
    // contiguous): two nodes, the frames rounded to bytes and then multiplied, each spread over
    // the graph's threads.
    ggml_tensor* multiply(ggml_context* ctx, ggml_tensor* x) const;

    // Bytes of one rounded frame: its padded inputs as bytes, then a float scale per group.
    std::int64_t frameBytes() const { return paddedInputs_ + 4 * groups_; }
    void roundFrame(const float* frame, std::uint8_t* rounded) const;
    // Rows [first block, end block) of the products with `frames` rounded frames.
    void multiplyBlocks(const std::uint8_t* rounded, std::int64_t frames, float* out, std::int64_t firstBlock,
        std::int64_t endBlock) const;
    std::int64_t blocks() const { return paddedRows_ / blockRows; }

private:
    std::int64_t rows_;
    std::int64_t inputs_;
    std::int64_t paddedRows_;
    std::int64_t paddedInputs_;
    std::int64_t groups_;
    std::vector<std::int8_t> values_;   // [block][input / 4][32 rows x 4 inputs]
    std::vector<float> scales_;         // [block][group][32 rows]
    std::vector<std::int32_t> offsets_; // [block][group][32 rows]: 128 x the group's sum
};

} // namespace audrel::ml
