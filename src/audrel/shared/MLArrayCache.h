#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "audrel/ml/Tensor.h"

namespace audrel {

// A process-wide pool of reusable aligned tensors. Its operations run one at a time (a lock
// stands for the serial executor: they are short and never wait on anything else).
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        ml::ElementType dataType = ml::ElementType::float32;
        auto operator<=>(const CacheKey&) const = default;
    };

    explicit MLArrayCache(int maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

    // The shared instance, 100 tensors at most.
    static MLArrayCache& shared();

    // The most recently returned tensor of this key, else a new aligned zero-filled one.
    // Fails with ANEMemoryError when memory cannot be obtained.
    ml::Tensor getArray(const std::vector<std::int64_t>& shape, ml::ElementType dataType);

    // Zeroes the tensor and keeps it while its key holds fewer than
    // maxCacheSize / max(1, number of keys) tensors; drops it otherwise.
    void returnArray(const ml::Tensor& array);

    // For each shape, min(5, maxCacheSize / number of shapes) new zero-filled tensors; a failed
    // allocation ends that shape silently.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, ml::ElementType>>& shapes);

    // Empties the pool.
    void clear();

    int maxCacheSize() const { return maxCacheSize_; }
    std::size_t pooledCount(const CacheKey& key) const;
    std::size_t keyCount() const;

private:
    const int maxCacheSize_;
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<ml::Tensor>> cache_;
};

} // namespace audrel
