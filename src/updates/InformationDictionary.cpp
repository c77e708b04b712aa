/*
 * Reads a release's JSON metadata leniently: a missing file, bad JSON or a non-object all give an
 * empty object, and textValue gives empty text for anything but a string.
 */
#include "updates/InformationDictionary.h"

#include <fstream>

namespace lirra::updates {

InformationDictionary readInformationDictionary(const std::filesystem::path& releaseFolder)
{
    std::ifstream file(releaseFolder / informationFileName);
    if (!file)
        return InformationDictionary::object();
    // With exceptions off, bad JSON parses to a discarded value, which is not an object.
    InformationDictionary info = InformationDictionary::parse(file, nullptr, false);
    return info.is_object() ? info : InformationDictionary::object();
}

std::string textValue(const InformationDictionary& info, std::string_view key)
{
    if (!info.is_object())
        return {};
    const auto value = info.find(key);
    return value != info.end() && value->is_string() ? value->get<std::string>() : std::string();
}

} // namespace lirra::updates
