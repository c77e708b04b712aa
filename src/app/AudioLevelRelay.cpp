/*
 * Posts each level to the main thread, where a live relay passes it on.
 */
#include "app/AudioLevelRelay.h"

#include "app/MainThread.h"

namespace lirra::app {

void AudioLevelRelay::send(float level)
{
    MainThread::post(self_, [this, level] {
        if (receive_)
            receive_(level);
    });
}

} // namespace lirra::app
