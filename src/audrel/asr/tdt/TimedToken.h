#pragma once

#include <vector>

namespace audrel {

// One decoded token as the merge sees it.
struct TimedToken {
    int token = 0;
    int timestamp = 0; // global frame
    float confidence = 0;
    int duration = 0; // frames

    bool operator==(const TimedToken&) const = default;
};

// A token of an overlap region.
struct IndexedToken {
    int index = 0; // position in its chunk's list
    TimedToken token;
    double start = 0; // timestamp x 0.08 s
    double end = 0;   // start + 0.08 s
};

struct SequenceMatch {
    int leftStartIndex = 0;
    int rightStartIndex = 0;
    int length = 0;

    bool operator==(const SequenceMatch&) const = default;
};

// The outcome of one chunk task.
struct TaskResult {
    int chunkIndex = 0;
    std::vector<TimedToken> tokens;
    int workerIndex = 0;
};

struct ChunkStartDecision {
    int start = 0;
    bool useWarmupPrefix = false;

    bool operator==(const ChunkStartDecision&) const = default;
};

} // namespace audrel
