// The activity file: a damaged one is refused as unreadable, and one that loads saves to a file
// that loads again with the same totals and dates.
#include <chrono>
#include <cstdlib>

#include "FuzzInput.h"
#include "platform/DictationActivityStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using lirra::platform::DictationActivityStore;
    const DictationActivityStore store(lirra::fuzz::writeInput(data, size, "dictation-activity-v1.json"));
    lirra::DictationActivity loaded;
    try {
        loaded = store.load();
    } catch (const lirra::platform::DictationActivityStoreError&) {
        return 0;
    }
    loaded.record(lirra::RecentDictation::make(*lirra::Uuid::parse("00000000-0000-4000-8000-000000000001"), std::chrono::system_clock::now(), "one more",
                      1.5, std::nullopt, std::nullopt, std::nullopt),
        true);
    store.save(loaded);
    const lirra::DictationActivity reloaded = store.load();
    if (reloaded.totalWords != loaded.totalWords || reloaded.totalDictations != loaded.totalDictations
        || reloaded.recent.size() != loaded.recent.size())
        std::abort();
    for (std::size_t i = 0; i < loaded.recent.size(); ++i) {
        // Dates pass through seconds as a double: they may move by a rounding step, not by years.
        const auto moved = reloaded.recent[i].date - loaded.recent[i].date;
        if (moved > std::chrono::milliseconds(1) || moved < -std::chrono::milliseconds(1))
            std::abort();
    }
    return 0;
}
