/*
 * Tests the aligned tensor helpers and the tensor pool built on them. Each layout case is checked
 * for its computed strides and padded byte count, and for a created tensor that must match them
 * and be 64-byte aligned and zero-filled. The pool tests cover reuse of the most recently returned
 * tensor, zeroing on reuse, a per-key limit that splits the total limit among keys, clearing, and
 * prewarming.
 */
#include <cstdint>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audrel/shared/ANEMemoryUtils.h"
#include "audrel/shared/MLArrayCache.h"

namespace audrel {
namespace {

struct LayoutCase {
    std::vector<std::int64_t> shape;
    ml::ElementType type;
    std::vector<std::int64_t> strides;
    std::size_t bytes;
};

class AlignedArrayTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AlignedArrayTest, StridesSizeAndAlignment)
{
    const LayoutCase& c = GetParam();
    EXPECT_EQ(ANEMemoryUtils::alignedStrides(c.shape), c.strides);
    EXPECT_EQ(ANEMemoryUtils::alignedByteCount(c.shape, c.type), c.bytes);
    const ml::Tensor tensor = ANEMemoryUtils::createAlignedArray(c.shape, c.type, true);
    EXPECT_EQ(tensor.shape(), c.shape);
    EXPECT_EQ(tensor.strides(), c.strides);
    EXPECT_EQ(tensor.type(), c.type);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tensor.data()) % 64, 0u);
    const auto* bytes = static_cast<const unsigned char*>(tensor.data());
    // Every byte up to the padded size must read zero when the array is created with the zeroing
    // flag set, including the padding.
    for (std::size_t i = 0; i < c.bytes; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

// The innermost dimension is padded to a multiple of 16 elements whatever the element size, and
// the total is rounded up to 64 bytes. {1, 640, 1} float32 gets strides {640 * 16, 16, 1} and
// 10240 * 4 = 40960 bytes. {3, 5} float16 gets stride 16 and 3 * 16 * 2 = 96 bytes, rounded to
// 128. A single int32 still takes 64.
INSTANTIATE_TEST_SUITE_P(Layouts, AlignedArrayTest,
    ::testing::Values(LayoutCase {{1, 640, 1}, ml::ElementType::float32, {10240, 16, 1}, 40960},
        LayoutCase {{2, 1, 640}, ml::ElementType::float32, {640, 640, 1}, 5120},
        LayoutCase {{1, 240000}, ml::ElementType::float32, {240000, 1}, 960000},
        LayoutCase {{1}, ml::ElementType::int32, {1}, 64},
        LayoutCase {{3, 5}, ml::ElementType::float16, {16, 1}, 128},
        LayoutCase {{1, 1024, 1}, ml::ElementType::float32, {16384, 16, 1}, 65536}));

TEST(AlignedArrayTest, ImpossibleSizeIsAnAllocationFailure)
{
    // 2^40 by 2^40 elements cannot be allocated, and the failure must come out as ANEMemoryError.
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({std::int64_t {1} << 40, std::int64_t {1} << 40},
                     ml::ElementType::float32),
        ANEMemoryError);
}

TEST(MLArrayCacheTest, ReturnsTheMostRecentlyReturnedTensorZeroed)
{
    MLArrayCache cache(100);
    const ml::Tensor first = cache.getArray({1, 4}, ml::ElementType::float32);
    const ml::Tensor second = cache.getArray({1, 4}, ml::ElementType::float32);
    EXPECT_FALSE(first.sharesMemoryWith(second));
    first.data<float>()[3] = 7.0f;
    // In this return order, first is on top and comes back next with the 7 written into it
    // cleared, and second comes after it.
    cache.returnArray(second);
    cache.returnArray(first);
    const ml::Tensor again = cache.getArray({1, 4}, ml::ElementType::float32);
    EXPECT_TRUE(again.sharesMemoryWith(first));
    EXPECT_EQ(again.data<float>()[3], 0.0f);
    EXPECT_TRUE(cache.getArray({1, 4}, ml::ElementType::float32).sharesMemoryWith(second));
    // Another element type is another key.
    EXPECT_EQ(cache.getArray({1, 4}, ml::ElementType::int32).type(), ml::ElementType::int32);
}

TEST(MLArrayCacheTest, KeepsAtMostItsShareOfTheLimitPerKey)
{
    MLArrayCache cache(4);
    const MLArrayCache::CacheKey key {{1, 2}, ml::ElementType::float32};
    for (int i = 0; i < 6; ++i)
        cache.returnArray(ANEMemoryUtils::createAlignedArray({1, 2}, ml::ElementType::float32));
    // Six tensors of one key are returned, but the limit of 4 keeps only four of them.
    EXPECT_EQ(cache.pooledCount(key), 4u);
    // With two keys each may hold 4 / 2.
    cache.returnArray(ANEMemoryUtils::createAlignedArray({3}, ml::ElementType::int32));
    cache.returnArray(ANEMemoryUtils::createAlignedArray({3}, ml::ElementType::int32));
    cache.returnArray(ANEMemoryUtils::createAlignedArray({3}, ml::ElementType::int32));
    EXPECT_EQ(cache.pooledCount({{3}, ml::ElementType::int32}), 2u);
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
}

TEST(MLArrayCacheTest, PrewarmPoolsFiveOfEachShapeAtMost)
{
    MLArrayCache cache(100);
    cache.prewarm({{{1, 240000}, ml::ElementType::float32}, {{1}, ml::ElementType::int32},
        {{2, 1, 640}, ml::ElementType::float32}});
    EXPECT_EQ(cache.pooledCount({{1, 240000}, ml::ElementType::float32}), 5u);
    EXPECT_EQ(cache.pooledCount({{1}, ml::ElementType::int32}), 5u);
    EXPECT_EQ(cache.pooledCount({{2, 1, 640}, ml::ElementType::float32}), 5u);
    MLArrayCache small(6);
    small.prewarm({{{1}, ml::ElementType::int32}, {{2}, ml::ElementType::int32}, {{3}, ml::ElementType::int32},
        {{4}, ml::ElementType::int32}});
    // With a limit of 6 shared by four keys, each key may hold 6 / 4 = 1, so the fourth key gets
    // one tensor instead of five.
    EXPECT_EQ(small.pooledCount({{4}, ml::ElementType::int32}), 1u);
    // The process-wide cache is created with a limit of 100.
    EXPECT_EQ(MLArrayCache::shared().maxCacheSize(), 100);
}

} // namespace
} // namespace audrel
