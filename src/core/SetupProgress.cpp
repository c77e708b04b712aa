/*
 * Tracks the practice step from shortcut edges, audio detection and dictation snapshots. A preview
 * dictation with text unlocks the insertion test; confirming then needs an inserted result seen
 * during that test.
 */
#include "core/SetupProgress.h"

#include "core/Text.h"

namespace lirra {

namespace {

bool isPreviewWithText(const DictationSnapshot& snapshot)
{
    return snapshot.insertionResult == TextInsertionResult::previewed && snapshot.lastTranscript
           && !text::trimmed(*snapshot.lastTranscript).empty();
}

} // namespace

bool SetupProgress::canTestInsertion() const
{
    return transcript && shortcutDetected;
}

void SetupProgress::detectedShortcut()
{
    shortcutDetected = true;
}

void SetupProgress::detectedAudio()
{
    audioDetected = true;
}

void SetupProgress::received(const DictationSnapshot& snapshot)
{
    // Intermediate phases are ignored, so only a finished dictation's result counts.
    if (snapshot.phase != DictationPhase::ready)
        return;
    switch (stage) {
    case Stage::practice:
        if (isPreviewWithText(snapshot)) {
            // A non-blank transcript also marks audio as detected, even if `detectedAudio` was
            // never called.
            audioDetected = true;
            transcript = snapshot.lastTranscript;
        }
        break;
    case Stage::insertion:
        // Only typing counts; text left on the clipboard proves nothing about insertion.
        if (snapshot.insertionResult == TextInsertionResult::inserted)
            pasteAttempted = true;
        break;
    case Stage::complete: break;
    }
}

void SetupProgress::testInsertion()
{
    if (!canTestInsertion())
        return;
    stage = Stage::insertion;
    // Cleared so that only an insertion made after this call can allow confirmation.
    pasteAttempted = false;
}

void SetupProgress::confirmInsertion()
{
    if (stage != Stage::insertion || !pasteAttempted)
        return;
    stage = Stage::complete;
    insertionVerified = true;
}

void SetupProgress::confirmPractice()
{
    // Finishes without the insertion test, so `insertionVerified` stays false.
    if (canTestInsertion())
        stage = Stage::complete;
}

} // namespace lirra
