#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audrel/ml/GgufFile.h"

namespace audrel::ml {

// A weight of a plain C++ network as float32 rows: a matrix [rows, cols] in PyTorch order, or a
// vector [cols] as one row. A float32 tensor is used where it lies in the mapped file; any
// other type ggml can convert is converted once here.
class FloatMatrix {
public:
    FloatMatrix() = default;
    // `shape` is [rows, cols] or [cols]; fails like GgufFile::tensor, or when the type holds no floats.
    FloatMatrix(std::shared_ptr<const GgufFile> file, const std::string& name, const std::vector<std::int64_t>& shape);
    // Moving keeps the rows where they are; a copy would point into the original's rows.
    FloatMatrix(FloatMatrix&&) = default;
    FloatMatrix& operator=(FloatMatrix&&) = default;
    FloatMatrix(const FloatMatrix&) = delete;
    FloatMatrix& operator=(const FloatMatrix&) = delete;

    std::int64_t rows() const { return rows_; }
    std::int64_t cols() const { return cols_; }
    const float* row(std::int64_t index) const { return data_ + index * rowStride_; }

    // y[0 .. rows) += this · x[0 .. cols)
    void multiplyAdd(const float* x, float* y) const;

private:
    std::shared_ptr<const GgufFile> file_;
    std::vector<float> converted_;
    const float* data_ = nullptr;
    std::int64_t rows_ = 0;
    std::int64_t cols_ = 0;
    std::int64_t rowStride_ = 0;
};

} // namespace audrel::ml
