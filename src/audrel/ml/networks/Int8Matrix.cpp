/*
 * Multiplies float32 frames by a weight matrix with AVX-512 VNNI int8 dot products. The
 * constructor quantises each row's groups of 256 weights to int8 with one scale per group, stores
 * them in 32-row blocks interleaved 4 inputs at a time, and keeps 128 times each group's int8 sum.
 * multiply adds two ggml nodes. roundFrames turns each frame into unsigned bytes biased by 128,
 * plus one float scale per group. multiplyRounded then has each thread multiply a range of row
 * blocks against all rounded frames. Subtracting the stored offset removes the bias, since
 * sum((128+a)·b) − 128·sum(b) = sum(a·b).
 */
#include "audrel/ml/networks/Int8Matrix.h"

#include "audrel/ml/Model.h"

#include <ggml.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

// GCC 12's AVX-512 conversions start from _mm512_undefined_*(), which -Wuninitialized reports.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Every function that uses AVX-512 intrinsics carries this attribute, so the rest of the file
// builds without AVX-512 flags; these functions may only run where supported() returns true.
#define AUDREL_VNNI __attribute__((target("avx512f,avx512bw,avx512vnni")))

namespace audrel::ml {

namespace {

// 6 frames of 32 rows: 12 int32 sums, 12 float results and 2 weight registers fit the 32 vector
// registers; with 12 frames the sums went through the stack at half the speed.
constexpr int tileFrames = 6;

// The scale that maps `count` values onto -127...127.
AUDREL_VNNI float groupScale(const float* values, std::int64_t count)
{
    // Takes absolute maxima 16 values at a time, then folds in the count mod 16 tail after the
    // vector reduction. E.g. a largest magnitude of 2.54 gives a scale of 0.02, so that value
    // rounds to ±127.
    __m512 largest = _mm512_setzero_ps();
    std::int64_t k = 0;
    for (; k + 16 <= count; k += 16)
        largest = _mm512_max_ps(largest, _mm512_abs_ps(_mm512_loadu_ps(values + k)));
    float result = _mm512_reduce_max_ps(largest);
    for (; k < count; ++k)
        result = std::max(result, std::fabs(values[k]));
    // An all-zero group returns 0; the callers then pass an inverse of 0, so every value rounds to
    // 0 and nothing divides by zero.
    return result / 127.0f;
}

// One row's group of up to 256 weights as int8 at `quads` (the group's first 4 inputs of this
// row; the next 4 lie `quadStride` bytes on); returns the sum of the int8 values.
AUDREL_VNNI std::int32_t packGroup(const float* values, std::int64_t count, float inverse, std::int8_t* quads,
    std::int64_t quadStride)
{
    const __m512 scale = _mm512_set1_ps(inverse);
    __m512i sums = _mm512_setzero_si512();
    std::int64_t k = 0;
    for (; k + 16 <= count; k += 16) {
        // Values times 1/scale lie in −127...127, so converting to int32 and then narrowing to
        // int8 loses nothing; the conversion uses the current rounding mode, as lrint does in the
        // tail.
        const __m512i q = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(values + k), scale));
        sums = _mm512_add_epi32(sums, q);
        alignas(16) std::int8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm512_cvtepi32_epi8(q));
        // Each 16 values form 4 quads, and each quad lands quadStride bytes after the previous
        // one, so this row's 4 bytes interleave with those of the other 31 rows of its block.
        for (int quad = 0; quad < 4; ++quad)
            std::memcpy(quads + (k / 4 + quad) * quadStride, bytes + 4 * quad, 4);
    }
    std::int32_t sum = _mm512_reduce_add_epi32(sums);
    for (; k < count; ++k) {
        const auto q = static_cast<std::int8_t>(std::lrint(values[k] * inverse));
        quads[(k / 4) * quadStride + k % 4] = q;
        sum += q;
    }
    return sum;
}

// One 32-row block as multiplyTile sees it, with its pointers already offset to the block's first
// group; frameBytes is the distance between consecutive rounded frames.
struct Tile {
    const std::int8_t* values;    // the block's packed values
    const float* scales;          // the block's [group][32]
    const std::int32_t* offsets;  // the block's [group][32]
    std::int64_t groups;
    std::int64_t paddedInputs;
    std::int64_t frameBytes;
    std::int64_t rows;            // valid rows of the block, 1...32
};

// 32 rows of `frames` frames: int32 sums over each group of 256 inputs, scaled once per group.
template <int frames>
AUDREL_VNNI void multiplyTile(const Tile& tile, const std::uint8_t* rounded, float* out, std::int64_t outStride)
{
    // A 256-input group has 64 quads, and each quad of a block is 32 rows × 4 bytes = 128 bytes,
    // which is one pair of 512-bit registers.
    constexpr int quadsPerGroup = Int8Matrix::groupInputs / 4;
    __m512 low[frames], high[frames];
#pragma GCC unroll 16
    for (int i = 0; i < frames; ++i)
        low[i] = high[i] = _mm512_setzero_ps();
    // The int32 sums of one group cannot overflow: 256 products of at most 255·127 give 8,290,560,
    // far below 2^31.
    for (std::int64_t g = 0; g < tile.groups; ++g) {
        __m512i sumLow[frames], sumHigh[frames];
#pragma GCC unroll 16
        for (int i = 0; i < frames; ++i)
            sumLow[i] = sumHigh[i] = _mm512_setzero_si512();
        const std::int8_t* values = tile.values + g * quadsPerGroup * Int8Matrix::blockRows * 4;
        const std::uint8_t* inputs = rounded + g * Int8Matrix::groupInputs;
        for (int quad = 0; quad < quadsPerGroup; ++quad) {
            // w0 holds rows 0-15 and w1 holds rows 16-31, each lane holding 4 consecutive input
            // bytes of one row.
            const __m512i w0 = _mm512_loadu_si512(values + quad * Int8Matrix::blockRows * 4);
            const __m512i w1 = _mm512_loadu_si512(values + quad * Int8Matrix::blockRows * 4 + 64);
#pragma GCC unroll 16
            for (int i = 0; i < frames; ++i) {
                std::int32_t four;
                std::memcpy(&four, inputs + i * tile.frameBytes + quad * 4, 4);
                const __m512i x = _mm512_set1_epi32(four);
                // The frame's 4 input bytes are broadcast to all 16 lanes; vpdpbusd multiplies
                // them, unsigned, by each row's 4 signed weights and adds the four products to
                // that row's int32 lane.
                sumLow[i] = _mm512_dpbusd_epi32(sumLow[i], x, w0);
                sumHigh[i] = _mm512_dpbusd_epi32(sumHigh[i], x, w1);
            }
        }
        const __m512 scaleLow = _mm512_loadu_ps(tile.scales + g * Int8Matrix::blockRows);
        const __m512 scaleHigh = _mm512_loadu_ps(tile.scales + g * Int8Matrix::blockRows + 16);
        const __m512i offsetLow = _mm512_loadu_si512(tile.offsets + g * Int8Matrix::blockRows);
        const __m512i offsetHigh = _mm512_loadu_si512(tile.offsets + g * Int8Matrix::blockRows + 16);
#pragma GCC unroll 16
        // Removing the offset gives sum((x−128)·w) per row. Multiplied by the row's weight scale
        // and this frame's group scale, it becomes the group's float contribution, which is
        // accumulated across groups.
        for (int i = 0; i < frames; ++i) {
            float frameScale;
            // The frame scales follow the frame's paddedInputs bytes, one float per group, and are
            // read with memcpy because they need not be aligned.
            std::memcpy(&frameScale, rounded + i * tile.frameBytes + tile.paddedInputs + g * 4, 4);
            const __m512 scale = _mm512_set1_ps(frameScale);
            low[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sumLow[i], offsetLow)),
                                     _mm512_mul_ps(scaleLow, scale), low[i]);
            high[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sumHigh[i], offsetHigh)),
                                      _mm512_mul_ps(scaleHigh, scale), high[i]);
        }
    }
    // The output holds rows_ floats per frame, so in the last, partial block these masks keep the
    // stores from writing padded rows into the next frame. E.g. with rows_ = 40 the second block
    // has 8 valid rows, giving maskLow 0xFF and maskHigh 0.
    const auto maskLow = static_cast<__mmask16>(tile.rows >= 16 ? 0xFFFF : (1u << tile.rows) - 1);
    const auto maskHigh
        = static_cast<__mmask16>(tile.rows >= 32 ? 0xFFFF : tile.rows > 16 ? (1u << (tile.rows - 16)) - 1 : 0);
    for (int i = 0; i < frames; ++i) {
        _mm512_mask_storeu_ps(out + i * outStride, maskLow, low[i]);
        _mm512_mask_storeu_ps(out + i * outStride + 16, maskHigh, high[i]);
    }
}

// One group of up to 256 values as bytes: 128 + the value over the scale, rounded to nearest.
AUDREL_VNNI void roundGroup(const float* values, std::int64_t count, float inverse, std::uint8_t* bytes)
{
    const __m512 scale = _mm512_set1_ps(inverse);
    // Bytes of 128 + q, with q in −127...127, fall in 1...255, which is the unsigned operand that
    // vpdpbusd takes.
    const __m512i zero = _mm512_set1_epi32(128);
    std::int64_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m512i q = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(values + k), scale)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + k), _mm512_cvtepi32_epi8(q));
    }
    for (; k < count; ++k)
        bytes[k] = static_cast<std::uint8_t>(128 + std::lrint(values[k] * inverse));
}

// In this ggml callback, thread ith of nth rounds frames [frames·ith/nth, frames·(ith+1)/nth);
// with 10 frames and 4 threads the ranges are 0-2, 2-5, 5-7 and 7-10. The destination's row stride
// is frameBytes, the width the node was created with.
void roundFrames(ggml_tensor* dst, int ith, int nth, void* userdata)
{
    const auto* matrix = static_cast<const Int8Matrix*>(userdata);
    const ggml_tensor* x = dst->src[0];
    const std::int64_t frames = x->ne[1];
    for (std::int64_t f = frames * ith / nth; f < frames * (ith + 1) / nth; ++f) {
        matrix->roundFrame(reinterpret_cast<const float*>(static_cast<const char*>(x->data) + f * x->nb[1]),
            static_cast<std::uint8_t*>(dst->data) + f * dst->nb[1]);
    }
}

// In this ggml callback, each thread takes row blocks rather than frames, so it reads its own
// weights once for all frames and writes rows of dst that no other thread writes.
void multiplyRounded(ggml_tensor* dst, int ith, int nth, void* userdata)
{
    const auto* matrix = static_cast<const Int8Matrix*>(userdata);
    const ggml_tensor* rounded = dst->src[0];
    const std::int64_t blocks = matrix->blocks();
    matrix->multiplyBlocks(static_cast<const std::uint8_t*>(rounded->data), rounded->ne[1],
        static_cast<float*>(dst->data), blocks * ith / nth, blocks * (ith + 1) / nth);
}

} // namespace

bool Int8Matrix::supported()
{
    // Under ThreadSanitizer ggml's own (uninstrumented) barrier orders the rounding node before
    // the product node, which the sanitizer cannot see: it would report every product as a race.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

// Rows are padded to a multiple of 32 and inputs to a multiple of 256, with zero weights, scales
// and offsets, so the padding adds nothing. E.g. 300 inputs pad to 512 in 2 groups, and the second
// group holds 44 real inputs.
Int8Matrix::Int8Matrix(const ggml_tensor* weight)
    : rows_(weight->ne[1])
    , inputs_(weight->ne[0])
    , paddedRows_((rows_ + blockRows - 1) / blockRows * blockRows)
    , paddedInputs_((inputs_ + groupInputs - 1) / groupInputs * groupInputs)
    , groups_(paddedInputs_ / groupInputs)
    , values_(static_cast<std::size_t>(paddedRows_ * paddedInputs_), 0)
    , scales_(static_cast<std::size_t>(paddedRows_ * groups_), 0.0f)
    , offsets_(scales_.size(), 0)
{
    const ggml_type_traits* traits = ggml_get_type_traits(weight->type);
    // F32 rows are copied below; any other type needs ggml's to_float, or the constructor throws.
    if (weight->type != GGML_TYPE_F32 && traits->to_float == nullptr)
        throw ModelError(ModelError::Kind::wrongShape,
            std::string("tensor ") + ggml_get_name(weight) + " holds " + ggml_type_name(weight->type)
                + " values, expected floating-point or quantised weights");
    std::vector<float> row(static_cast<std::size_t>(inputs_));
    for (std::int64_t r = 0; r < rows_; ++r) {
        const char* source = static_cast<const char*>(weight->data) + r * weight->nb[1];
        if (weight->type == GGML_TYPE_F32)
            std::memcpy(row.data(), source, row.size() * sizeof(float));
        else
            traits->to_float(source, row.data(), inputs_);
        const std::int64_t block = r / blockRows;
        const std::int64_t lane = r % blockRows;
        for (std::int64_t g = 0; g < groups_; ++g) {
            const std::int64_t first = g * groupInputs;
            const std::int64_t count = std::min<std::int64_t>(groupInputs, inputs_ - first);
            const float scale = groupScale(row.data() + first, count);
            // Points at this row's 4-byte slot in the group's first quad. Quads of a block lie 128
            // bytes apart (32 rows × 4 inputs), and the row sits at lane·4 within each quad.
            std::int8_t* quads = values_.data() + (block * (paddedInputs_ / 4) + first / 4) * blockRows * 4 + lane * 4;
            const std::int32_t sum
                = packGroup(row.data() + first, count, scale > 0 ? 1.0f / scale : 0.0f, quads, blockRows * 4);
            const auto at = static_cast<std::size_t>((block * groups_ + g) * blockRows + lane);
            scales_[at] = scale;
            // Because inputs are stored as 128 + a, the byte product overshoots by 128·sum(w);
            // multiplyTile subtracts this value.
            offsets_[at] = 128 * sum;
        }
    }
}

void Int8Matrix::roundFrame(const float* frame, std::uint8_t* rounded) const
{
    // Bytes from inputs_ up to the padded width are 128, the rounded form of zero, matching the
    // zero weights there; roundGroup below writes only the real inputs.
    std::memset(rounded + inputs_, 128, static_cast<std::size_t>(paddedInputs_ - inputs_));
    for (std::int64_t g = 0; g < groups_; ++g) {
        const std::int64_t first = g * groupInputs;
        const std::int64_t count = std::min<std::int64_t>(groupInputs, inputs_ - first);
        const float scale = groupScale(frame + first, count);
        roundGroup(frame + first, count, scale > 0 ? 1.0f / scale : 0.0f, rounded + first);
        // The group scales follow the padded bytes, one float each; with 300 inputs, bytes 0-511
        // are followed by scales at 512 and 516, 520 bytes in all.
        std::memcpy(rounded + paddedInputs_ + g * 4, &scale, 4);
    }
}

void Int8Matrix::multiplyBlocks(const std::uint8_t* rounded, std::int64_t frames, float* out,
    std::int64_t firstBlock, std::int64_t endBlock) const
{
    const std::int64_t quads = paddedInputs_ / 4;
    for (std::int64_t block = firstBlock; block < endBlock; ++block) {
        const Tile tile { values_.data() + block * quads * blockRows * 4,
            scales_.data() + block * groups_ * blockRows, offsets_.data() + block * groups_ * blockRows, groups_,
            paddedInputs_, frameBytes(), std::min<std::int64_t>(blockRows, rows_ - block * blockRows) };
        float* rows = out + block * blockRows;
        std::int64_t f = 0;
        // Frames go through multiplyTile 6 at a time, then 3, then 1, so 10 frames take one tile
        // of 6, one of 3 and one of 1; each frame's results start rows_ floats after the previous
        // frame's.
        for (; f + tileFrames <= frames; f += tileFrames)
            multiplyTile<tileFrames>(tile, rounded + f * frameBytes(), rows + f * rows_, rows_);
        for (; f + 3 <= frames; f += 3)
            multiplyTile<3>(tile, rounded + f * frameBytes(), rows + f * rows_, rows_);
        for (; f < frames; ++f)
            multiplyTile<1>(tile, rounded + f * frameBytes(), rows + f * rows_, rows_);
    }
}

ggml_tensor* Int8Matrix::multiply(ggml_context* ctx, ggml_tensor* x) const
{
    auto* self = const_cast<Int8Matrix*>(this); // ggml's user data is not const; nothing writes it
    // The second node takes this one as its source, so ggml finishes rounding all frames before
    // any product starts; the rounded tensor is [frameBytes, frames] bytes.
    ggml_tensor* rounded
        = ggml_custom_4d(ctx, GGML_TYPE_I8, frameBytes(), x->ne[1], 1, 1, &x, 1, roundFrames, GGML_N_TASKS_MAX, self);
    return ggml_custom_4d(ctx, GGML_TYPE_F32, rows_, x->ne[1], 1, 1, &rounded, 1, multiplyRounded, GGML_N_TASKS_MAX, self);
}

} // namespace audrel::ml
