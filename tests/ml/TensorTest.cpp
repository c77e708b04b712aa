/*
 * Exercises the tensor handle through its two factories and the element copy helpers. `make`
 * allocates owned, zero-filled, row-major memory. `wrap` points at memory the caller supplies and
 * can hold a shared owner alive. Copies of a handle alias the same bytes. The parameterised
 * layouts check that contiguity ignores the stride of any axis whose extent is one, and the last
 * test traces `readElements` and `writeElements` through a view with a negative stride.
 */
#include "audrel/ml/PredictionIo.h"
#include "audrel/ml/Tensor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using namespace audrel::ml;

TEST(TensorTest, MakeAllocatesZeroFilledAlignedContiguousMemory)
{
    const Tensor tensor = Tensor::make(ElementType::float32, { 2, 1, 5 });
    ASSERT_TRUE(tensor.isValid());
    // Only the start address is checked against the 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tensor.data()) % 64, 0u);
    EXPECT_EQ(tensor.count(), 10);
    // Row-major strides count elements. The last axis is 1, the middle is 5 × 1 = 5, and the first
    // is 1 × 5 = 5, so the extent-one middle axis still gets a stride of 5.
    EXPECT_EQ(tensor.strides(), (std::vector<std::int64_t> { 5, 5, 1 }));
    EXPECT_TRUE(tensor.isContiguous());
    // Zero-fill is checked over all 2 × 1 × 5 = 10 elements.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(tensor.data<float>()[i], 0.0f);
}

TEST(TensorTest, CopiesShareMemorySoWritesShowThroughEveryHandle)
{
    const Tensor tensor = Tensor::make(ElementType::int32, { 3 });
    // The copy is a second handle onto the same allocation. Writing through it at the next line
    // shows up in `tensor`, even though both handles are const.
    const Tensor copy = tensor;
    copy.data<std::int32_t>()[2] = 7;
    EXPECT_EQ(tensor.data<std::int32_t>()[2], 7);
    EXPECT_TRUE(copy.sharesMemoryWith(tensor));
    // A separate `make` of the same shape gets its own memory, so an equal shape does not imply
    // sharing.
    EXPECT_FALSE(Tensor::make(ElementType::int32, { 3 }).sharesMemoryWith(tensor));
}

TEST(TensorTest, WrapUsesCallerMemoryWithoutCopyAndKeepsItsOwnerAlive)
{
    auto owner = std::make_shared<std::vector<float>>(12, 1.5f);
    std::weak_ptr<std::vector<float>> watch = owner;
    // With strides {12, 3, 1}, the four middle elements sit 3 floats apart (indices 0, 3, 6, 9 of
    // the 12). The outer stride of 12 never matters because that axis has extent one. The last
    // argument hands the tensor a share of `owner`.
    Tensor tensor = Tensor::wrap(owner->data(), ElementType::float32, { 1, 4, 1 }, { 12, 3, 1 }, owner);
    float* memory = owner->data();
    // Dropping the test's own reference leaves the tensor as the only holder. The unexpired
    // `watch` at the next line shows the tensor is what keeps the vector alive.
    owner.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(tensor.data<float>(), memory);
    EXPECT_EQ(tensor.strides(), (std::vector<std::int64_t> { 12, 3, 1 }));
    // Assigning an empty handle releases the last reference, which destroys the vector.
    tensor = Tensor();
    EXPECT_TRUE(watch.expired());
}

TEST(TensorTest, WrappedBorrowedMemoryIsValid)
{
    std::int32_t value = 4;
    // No owner is passed, so the tensor only borrows `value` and must not outlive it. It still
    // counts as valid.
    const Tensor tensor = Tensor::wrap(&value, ElementType::int32, { 1 }, { 1 });
    EXPECT_TRUE(tensor.isValid());
    EXPECT_EQ(tensor.data<std::int32_t>(), &value);
}

TEST(TensorTest, DefaultTensorIsInvalidAndEmpty)
{
    const Tensor tensor;
    EXPECT_FALSE(tensor.isValid());
    // A default handle has no shape and no memory, and reports zero elements.
    EXPECT_EQ(tensor.count(), 0);
}

// One layout, and whether `wrap` should report it contiguous.
struct ContiguityCase {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    bool contiguous;
};

class TensorContiguityTest : public testing::TestWithParam<ContiguityCase> { };

TEST_P(TensorContiguityTest, IgnoresStridesOfAxesOfExtentOne)
{
    // The buffer is only pointed at. `isContiguous` is judged from the shape and strides alone.
    float memory[64] = {};
    const ContiguityCase& c = GetParam();
    EXPECT_EQ(Tensor::wrap(memory, ElementType::float32, c.shape, c.strides).isContiguous(), c.contiguous);
}

// The second case puts arbitrary strides (999, 5) on extent-one axes and stays contiguous. The
// third gives the middle axis a gap of 4. The {2, 3} / {1, 2} case is column-major. A negative
// stride on the single axis is never contiguous.
INSTANTIATE_TEST_SUITE_P(Layouts, TensorContiguityTest,
    testing::Values(ContiguityCase { { 1, 8, 1 }, { 8, 1, 1 }, true }, // a column of [1, 8, T] with T = 1
        ContiguityCase { { 1, 8, 1 }, { 999, 1, 5 }, true },
        ContiguityCase { { 1, 8, 1 }, { 8, 4, 1 }, false }, // a frame of [1, 8, 4]
        ContiguityCase { { 2, 3 }, { 3, 1 }, true }, ContiguityCase { { 2, 3 }, { 1, 2 }, false },
        ContiguityCase { { 4 }, { -1 }, false }));

TEST(TensorTest, ShapeDescriptionListsTheExtents)
{
    EXPECT_EQ(Tensor::make(ElementType::float32, { 1, 640, 1 }).shapeDescription(), "[1, 640, 1]");
    // An empty shape prints as "[]".
    EXPECT_EQ(Tensor::make(ElementType::int32, {}).shapeDescription(), "[]");
}

TEST(TensorTest, ElementSizesAndTypeCodesAreGgmls)
{
    EXPECT_EQ(elementSize(ElementType::float32), 4u);
    EXPECT_EQ(elementSize(ElementType::float16), 2u);
    EXPECT_EQ(elementSize(ElementType::int32), 4u);
    EXPECT_EQ(typeCode(ElementType::float32), 0);
    EXPECT_EQ(typeCode(ElementType::float16), 1);
    EXPECT_EQ(typeCode(ElementType::int32), 26);
}

TEST(TensorTest, RejectsNegativeExtentsAndStridesOfAnotherRank)
{
    float memory[4] = {};
    // `make` rejects a negative extent. `wrap` at the next line rejects one stride given for a
    // rank-2 shape.
    EXPECT_THROW(Tensor::make(ElementType::float32, { 2, -1 }), std::invalid_argument);
    EXPECT_THROW(Tensor::wrap(memory, ElementType::float32, { 2, 2 }, { 1 }), std::invalid_argument);
}

TEST(TensorTest, ReadAndWriteElementsFollowStridesIncludingNegativeOnes)
{
    // A [2, 3] view of a 12-float buffer, rows 6 apart, reading its columns backwards from index 4.
    std::vector<float> memory(12);
    std::iota(memory.begin(), memory.end(), 0.0f);
    // Element (r, c) lives at 4 + 6r − 2c. Row 0 reads indices 4, 2, 0 and row 1 reads 10, 8, 6.
    const Tensor view = Tensor::wrap(memory.data() + 4, ElementType::float32, { 2, 3 }, { 6, -2 });
    std::vector<float> packed(6);
    // `readElements` packs the strided view into `packed` in row-major order.
    readElements(view, packed.data());
    EXPECT_EQ(packed, (std::vector<float> { 4, 2, 0, 10, 8, 6 }));

    const std::vector<float> values { -1, -2, -3, -4, -5, -6 };
    // `writeElements` scatters in the same order: −1→4, −2→2, −3→0, −4→10, −5→8, −6→6. Every other
    // index keeps its iota value.
    writeElements(values.data(), view);
    EXPECT_EQ(memory, (std::vector<float> { -3, 1, -2, 3, -1, 5, -6, 7, -5, 9, -4, 11 }));
}
