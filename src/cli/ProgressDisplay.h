#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/ModelPreparationProgress.h"

namespace lirra::cli {

// Shows a model's preparation on stderr: a bar redrawn in place on a terminal, otherwise a
// line whenever the phase changes or another tenth of the download has arrived (so logs and
// pipes stay short). Safe to call from any thread, as the recognizer's progress callback is.
class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool terminal, std::string subject);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void update(ModelPreparationProgress progress);
    // Ends the bar's line, if one is drawn.
    void finish();

    // "[==========>         ]  52%"
    static std::string bar(double fraction, int width = 30);

private:
    void draw(const ModelPreparationProgress& progress);
    void printLine(const ModelPreparationProgress& progress);

    std::mutex mutex_;
    std::FILE* out_;
    bool terminal_;
    std::string subject_;
    bool lineOpen_ = false;
    std::optional<ModelPreparationProgress::Kind> lastKind_;
    int lastTenth_ = -1;
};

} // namespace lirra::cli
