/*
 * Keeps freed tensors in lists keyed by shape and type, behind one mutex, so aligned buffers can
 * be reused. getArray pops the most recently returned tensor or allocates a new zeroed one.
 * returnArray zeroes a tensor and stores it while its key's share of the capacity has room.
 * prewarm fills lists ahead of use.
 */
#include "audrel/shared/MLArrayCache.h"

#include <algorithm>

#include "audrel/shared/ANEMemoryUtils.h"
#include "audrel/shared/TensorFill.h"

namespace audrel {

MLArrayCache& MLArrayCache::shared()
{
    // Built on first use; C++ makes that initialization thread-safe.
    static MLArrayCache instance(100);
    return instance;
}

ml::Tensor MLArrayCache::getArray(const std::vector<std::int64_t>& shape, ml::ElementType dataType)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = cache_.find(CacheKey {shape, dataType});
        if (found != cache_.end() && !found->second.empty()) {
            ml::Tensor tensor = std::move(found->second.back());
            found->second.pop_back();
            return tensor;
        }
    }
    // The lock is released before allocating, so a slow allocation does not hold up other callers.
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const ml::Tensor& array)
{
    if (!array.isValid())
        return;
    std::lock_guard lock(mutex_);
    const CacheKey key {array.shape(), array.type()};
    // The share is taken before cache_[key] can add a new key. With 100 tensors and 3 keys, each
    // key may keep 33, and a fourth, new key is also given 33. An entry created here stays even
    // when nothing is stored, and counts as a key from then on.
    const std::size_t keys = std::max<std::size_t>(1, cache_.size());
    const std::size_t limit = static_cast<std::size_t>(std::max(0, maxCacheSize_)) / keys;
    auto& list = cache_[key];
    if (list.size() < limit) {
        // Zeroed under the lock before pooling, so getArray can hand it out as a zero-filled
        // tensor.
        zeroElements(array);
        list.push_back(array);
    }
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, ml::ElementType>>& shapes)
{
    if (shapes.empty())
        return;
    // With 100 tensors and 4 shapes this is min(5, 25) = 5.
    const std::size_t perShape = std::min<std::size_t>(5, static_cast<std::size_t>(std::max(0, maxCacheSize_)) / shapes.size());
    for (const auto& [shape, dataType] : shapes) {
        std::vector<ml::Tensor> made;
        try {
            for (std::size_t i = 0; i < perShape; ++i)
                made.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const ANEMemoryError&) {
            // Ends this shape's prewarming; what was made is still pooled.
        }
        // Allocation happens outside the lock. These tensors are appended without the per-key
        // limit that returnArray applies.
        std::lock_guard lock(mutex_);
        auto& list = cache_[CacheKey {shape, dataType}];
        for (auto& tensor : made)
            list.push_back(std::move(tensor));
    }
}

void MLArrayCache::clear()
{
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::pooledCount(const CacheKey& key) const
{
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(key);
    return found == cache_.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() const
{
    std::lock_guard lock(mutex_);
    return cache_.size();
}

} // namespace audrel
