#pragma once

namespace lirra {

// What to do with a finished dictation: deliver and count it, or only show it (onboarding practice).
enum class DictationDelivery { insert, preview };

} // namespace lirra
