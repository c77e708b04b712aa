// settings.json as the preferences store reads it: nothing in it may stop the app from starting,
// and a save after any load must leave a file the store reads back the same way.
#include <cstdlib>

#include "FuzzInput.h"
#include "platform/PreferencesStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const lirra::platform::PreferencesStore store(lirra::fuzz::writeInput(data, size, "settings.json"));
    const lirra::DictationPreferences preferences = store.load();
    (void)store.setupCompleted();
    (void)store.onboardingStep();
    (void)store.cleanupModelFile();
    store.save(preferences);
    if (!(store.load() == preferences))
        std::abort();
    return 0;
}
