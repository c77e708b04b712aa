/*
 * Gives each delivery result a fixed name; the empty fallback is reached only for a value that no
 * enumerator names.
 */
#pragma once

#include <string_view>

namespace lirra {

// How a dictation's text was delivered.
enum class TextInsertionResult { inserted, copiedToClipboard, previewed };

constexpr std::string_view rawValue(TextInsertionResult result)
{
    switch (result) {
    case TextInsertionResult::inserted: return "inserted";
    case TextInsertionResult::copiedToClipboard: return "copiedToClipboard";
    case TextInsertionResult::previewed: return "previewed";
    }
    return "";
}

} // namespace lirra
