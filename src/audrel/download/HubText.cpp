/*
 * Checks and cleans text the hub supplies. utf8SequenceLength decodes one sequence and rejects
 * malformed, truncated, overlong, surrogate and out-of-range forms. printablePath walks the first
 * 200 bytes with it and writes control characters and invalid bytes as \xHH escapes.
 */
#include "audrel/download/HubText.h"

#include <cstdint>
#include <cstdio>

namespace audrel::detail {

std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    // `at` must be below text.size(); the lead byte is read unchecked.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // E.g. C0 80 decodes to 0 in two bytes and is refused as overlong; ED A0 80 decodes to D800, a
    // surrogate, and is refused.
    const bool overlong = (length == 2 && value < 0x80) || (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

std::string printablePath(std::string_view path)
{
    constexpr std::size_t maximumBytes = 200;
    // A cut at 200 bytes may split a sequence; its bytes then fail the length check and are
    // escaped one by one.
    const std::string_view shown = path.substr(0, maximumBytes);
    std::string printable;
    const auto escape = [&printable](unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        printable += escaped;
    };
    for (std::size_t at = 0; at < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[at]);
        const std::size_t length = utf8SequenceLength(shown, at);
        // C1 controls (U+0080...U+009F) are two bytes, C2 80...C2 9F.
        const bool c1Control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(shown[at + 1]) < 0xA0;
        // An invalid or control byte is escaped alone and the walk moves one byte on, e.g. 0xFF
        // becomes "\xFF".
        if (length == 0 || byte < 0x20 || byte == 0x7F || c1Control) {
            escape(byte);
            ++at;
            continue;
        }
        printable.append(shown.substr(at, length));
        at += length;
    }
    if (path.size() > maximumBytes)
        printable += "...";
    return printable;
}

} // namespace audrel::detail
