/*
 * Turns an RSS appcast into AppcastItems and picks the release to update to. parse loads the XML
 * with pugixml and finds the prefix the document binds to the appcast namespace. It then reads
 * each channel item through readItem, dropping any item that lacks a plain version, an enclosure
 * URL or a valid length. bestUpdate compares versions across the items that were kept.
 */
#include "updates/Appcast.h"

#include <charconv>

#include <pugixml.hpp>

#include "updates/UpdaterError.h"
#include "updates/Version.h"

namespace lirra::updates {

namespace {

// The prefix the document binds to the appcast namespace.
std::string appcastPrefix(const pugi::xml_node& rss)
{
    // pugixml matches names literally, without namespace awareness, so the prefix is found by the
    // namespace URI; xmlns:x="urn:lirra:appcast:1" gives "x:", and the fallback is "lirra:".
    for (const pugi::xml_attribute& attribute : rss.attributes()) {
        const std::string_view name = attribute.name();
        if (name.starts_with("xmlns:") && attribute.value() == Appcast::namespaceURI)
            return std::string(name.substr(6)) + ":";
    }
    return "lirra:";
}

std::optional<std::string> childText(const pugi::xml_node& item, const std::string& name)
{
    const pugi::xml_node child = item.child(name.c_str());
    if (!child)
        return std::nullopt;
    std::string text = child.text().as_string();
    // An element with empty text counts the same as a missing one.
    return text.empty() ? std::nullopt : std::optional(text);
}

std::optional<std::uint64_t> parseLength(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit in 64 bits, so "", "12 ", "-1" and "1e3" all give no
    // length.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<AppcastItem> readItem(const pugi::xml_node& node, const std::string& prefix)
{
    const auto version = childText(node, prefix + "version");
    const pugi::xml_node enclosure = node.child("enclosure");
    const std::string url = enclosure.attribute("url").as_string();
    const auto length = parseLength(enclosure.attribute("length").as_string());
    // An item that fails these checks is skipped rather than failing the whole feed.
    if (!version || !isPlainVersion(*version) || url.empty() || !length)
        return std::nullopt;
    AppcastItem item;
    item.version = *version;
    item.displayVersion = childText(node, prefix + "shortVersionString").value_or(*version);
    item.minimumSystemVersion = childText(node, prefix + "minimumSystemVersion");
    item.releaseNotesLink = childText(node, prefix + "releaseNotesLink");
    item.enclosureURL = url;
    item.length = *length;
    // The signature attribute is looked up under the same prefix; an empty one leaves the item
    // unsigned.
    const std::string signature = enclosure.attribute((prefix + "edSignature").c_str()).as_string();
    if (!signature.empty())
        item.edSignature = signature;
    return item;
}

} // namespace

Appcast Appcast::parse(std::string_view document)
{
    pugi::xml_document xml;
    // No entity or DOCTYPE expansion: pugixml never fetches or expands external entities.
    const pugi::xml_parse_result parsed = xml.load_buffer(document.data(), document.size(), pugi::parse_default);
    const pugi::xml_node channel = xml.child("rss").child("channel");
    if (!parsed || !channel)
        throw UpdaterError(UpdaterError::Kind::feedUnreadable, parsed ? "no rss/channel" : parsed.description());
    const std::string prefix = appcastPrefix(xml.child("rss"));
    Appcast appcast;
    for (const pugi::xml_node& node : channel.children("item")) {
        if (auto item = readItem(node, prefix))
            appcast.items.push_back(std::move(*item));
    }
    return appcast;
}

std::optional<AppcastItem> Appcast::bestUpdate(std::string_view runningVersion, std::string_view systemVersion) const
{
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        // For example, when running 0.1.0 on 2.36, an item 0.2.0 requiring 2.38 is skipped and
        // 0.1.5 is chosen; an item equal to the running version is never offered.
        if (compareVersions(item.version, runningVersion) <= 0)
            continue;
        if (item.minimumSystemVersion && compareVersions(*item.minimumSystemVersion, systemVersion) > 0)
            continue;
        // Only a strictly greater version replaces the current best, so among equal versions the
        // earliest item wins.
        if (!best || compareVersions(item.version, best->version) > 0)
            best = &item;
    }
    return best ? std::optional(*best) : std::nullopt;
}

} // namespace lirra::updates
