#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/DictationDependencies.h"
#include "core/Error.h"
#include "log/Logger.h"
#include "platform/x11/ClipboardOwner.h"
#include "platform/x11/PasteEvidence.h"
#include "platform/x11/X11EventLoop.h"

namespace lirra::platform {

// Delivers dictated text on X11: the text goes on the CLIPBOARD, served by our own connection
// and thread; with the accessibility grant, the focused window's paste chord follows 50 ms
// later through XTest. `inserted` means the chord was typed, `copiedToClipboard` that the text
// waits on the clipboard. Whether the focused application then asked for the clipboard is
// logged (and given to the evidence observer) without changing the answer. When the inserter
// ends, a running clipboard manager is asked to keep the text.
class SystemTextInserter final : public TextInserting {
public:
    using TrustCheck = std::function<bool()>;
    using EvidenceObserver = std::function<void(const PasteEvidence&)>;

    // The default trust check is the accessibility probe.
    explicit SystemTextInserter(TrustCheck isTrusted = {}, EvidenceObserver observer = {});
    ~SystemTextInserter() override;

    asio::awaitable<TextInsertionResult> insert(std::string text) override;

private:
    bool typePasteChord();
    void report(const PasteEvidence& evidence) const;
    void handOverClipboard();

    TrustCheck isTrusted_;
    EvidenceObserver observer_;
    log::Logger logger_;
    // Made and used on the loop's thread; declared first so it exists before the loop runs.
    std::optional<ClipboardOwner> clipboard_;
    std::unique_ptr<X11EventLoop> loop_;
};

// Insertion without any X display: there is no clipboard to put the text on.
class ClipboardUnavailableError final : public Error {
public:
    std::string description() const override;
};

} // namespace lirra::platform
