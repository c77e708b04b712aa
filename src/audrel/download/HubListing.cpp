#include "audrel/download/HubListing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "audrel/download/DownloadUtils.h"

namespace audrel::detail {

namespace {

// Length of the UTF-8 sequence that starts at `at`, or 0 when it is not valid UTF-8.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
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
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && value < 0x80) || (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool isWhiteSpaceOrLineBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string_view prefixCharacters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken)
        at += utf8SequenceLength(text, at);
    return text.substr(0, at);
}

} // namespace

void rejectHtmlBody(std::string_view body, const std::string& path)
{
    if (!isValidUtf8(body))
        return;
    const auto first = std::find_if_not(body.begin(), body.end(), isWhiteSpaceOrLineBreak);
    const auto last = std::find_if_not(body.rbegin(), body.rend(), isWhiteSpaceOrLineBreak).base();
    const std::string_view trimmed = first < last ? std::string_view(&*first, static_cast<std::size_t>(last - first))
                                                  : std::string_view();
    std::string lowered(trimmed);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (trimmed.starts_with('<') || lowered.find("<!doctype html") != std::string::npos)
        throw DownloadUtils::HuggingFaceDownloadError::htmlErrorResponse(path, std::string(prefixCharacters(trimmed, 100)));
}

std::vector<ListedEntry> parseListingBody(std::string_view body)
{
    const nlohmann::json value = nlohmann::json::parse(body);
    if (!value.is_array())
        throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    std::vector<ListedEntry> entries;
    entries.reserve(value.size());
    for (const nlohmann::json& object : value) {
        if (!object.is_object())
            throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
        const auto path = object.find("path");
        if (path == object.end() || !path->is_string())
            continue;
        ListedEntry entry;
        entry.path = path->get<std::string>();
        if (const auto type = object.find("type"); type != object.end() && type->is_string())
            entry.type = type->get<std::string>();
        if (const auto size = object.find("size"); size != object.end() && size->is_number_integer()) {
            if (size->is_number_unsigned())
                entry.size = static_cast<std::int64_t>(std::min<std::uint64_t>(size->get<std::uint64_t>(), INT64_MAX));
            else
                entry.size = size->get<std::int64_t>();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::int64_t addListedSize(std::int64_t total, std::int64_t size)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(total, std::max<std::int64_t>(size, 0), &sum))
        return INT64_MAX;
    return sum;
}

std::optional<std::filesystem::path> containedRelativePath(std::string_view listedPath)
{
    if (listedPath.empty() || listedPath.front() == '/' || listedPath.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path relative;
    std::size_t start = 0;
    while (start <= listedPath.size()) {
        const std::size_t end = std::min(listedPath.find('/', start), listedPath.size());
        const std::string_view component = listedPath.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        relative /= std::string(component);
        start = end + 1;
    }
    return relative;
}

std::string printablePath(std::string_view path)
{
    std::string printable;
    for (const char c : path.substr(0, 200)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            printable += escaped;
        } else {
            printable += c;
        }
    }
    if (path.size() > 200)
        printable += "...";
    return printable;
}

} // namespace audrel::detail
