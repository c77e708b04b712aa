#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace lirra::app {

// The core speaks UTF-8; Qt speaks QString.
inline QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString toQString(const std::string& text)
{
    return toQString(std::string_view(text));
}

// An absent text is empty on screen.
inline QString toQString(const std::optional<std::string>& text)
{
    return text ? toQString(*text) : QString();
}

} // namespace lirra::app
