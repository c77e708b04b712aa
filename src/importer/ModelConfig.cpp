/*
 * Turns model_config.yaml text into an ordered JSON tree in two passes. First, convert walks the
 * yaml-cpp node tree, typing untagged plain scalars through plainScalar and keeping quoted or
 * string-tagged ones as text. Then resolve rebuilds the tree, replacing each string that is one
 * whole "${a.b}" with the value found at that dotted path from the root. Both passes share one
 * ExpansionBudget, so their node and byte counts add up and the import fails once the combined
 * total passes either limit. Every failure surfaces as an ImportError built by configError.
 */
#include "importer/ModelConfig.h"

#include <cmath>
#include <limits>
#include <optional>
#include <regex>

#include <yaml-cpp/yaml.h>

#include "importer/ImportError.h"

namespace lirra::importer {

namespace {

using Json = nlohmann::ordered_json;

// What the tree may hold once aliases and interpolations are expanded: a real configuration is a
// few thousand nodes and some tens of kilobytes; an expansion bomb is refused long before it
// exhausts memory.
struct ExpansionBudget {
    static constexpr std::size_t nodeLimit = 1'000'000;
    // 64 << 20 is 67,108,864 bytes (64 MiB) of scalar and string text, summed over both passes.
    static constexpr std::size_t byteLimit = 64u << 20;
    std::size_t nodes = 0;
    std::size_t bytes = 0;

    // Counts one node plus its text bytes and throws as soon as either total passes its limit;
    // convert and resolve call it for every node they visit.
    void spend(std::size_t scalarBytes);
};

// Numbers, booleans and nulls are short; a longer plain scalar is a string, and no pattern is
// matched against it.
constexpr std::size_t longestTypedScalar = 64;

// Callers pass only the middle clause, such as "is not a mapping", and get the full framed
// message.
ImportError configError(const std::string& what)
{
    return ImportError("The checkpoint's model_config.yaml " + what + "; it cannot be imported.");
}

std::string withoutUnderscores(std::string text)
{
    // Underscores are digit separators in YAML 1.1 numbers, and stoll/stod would stop at them:
    // "1_000" becomes "1000".
    std::erase(text, '_');
    return text;
}

void ExpansionBudget::spend(std::size_t scalarBytes)
{
    ++nodes;
    bytes += scalarBytes;
    // The test is strictly greater, so exactly nodeLimit nodes or byteLimit bytes still pass.
    if (nodes > nodeLimit || bytes > byteLimit)
        throw configError("is implausibly large once its aliases and interpolations are expanded");
}

// PyYAML's implicit resolvers for plain scalars (sexagesimal numbers stay strings).
Json plainScalar(const std::string& text)
{
    // Longer text skips every regex and stays a string, which also bounds the matching work per
    // scalar.
    if (text.size() > longestTypedScalar)
        return text;
    // The empty last alternative makes an empty plain scalar null.
    static const std::regex null("~|null|Null|NULL|");
    static const std::regex yes("yes|Yes|YES|true|True|TRUE|on|On|ON");
    static const std::regex no("no|No|NO|false|False|FALSE|off|Off|OFF");
    // A leading zero is allowed only for 0 itself, so "017" falls through to the octal pattern and
    // reads as 15. "08" matches no number pattern and stays a string.
    static const std::regex decimal("[-+]?(0|[1-9][0-9_]*)");
    static const std::regex hex("[-+]?0x[0-9a-fA-F_]+");
    static const std::regex octal("[-+]?0[0-7_]+");
    // A real needs a dot, and its exponent needs a sign: "1.0e+5" is a float, while "1e5" and
    // "1.0e5" stay strings.
    static const std::regex real("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?");
    static const std::regex infinity("[-+]?\\.(inf|Inf|INF)");
    static const std::regex nan("\\.(nan|NaN|NAN)");
    if (std::regex_match(text, null))
        return nullptr;
    if (std::regex_match(text, yes))
        return true;
    if (std::regex_match(text, no))
        return false;
    // stoll and stod throw out_of_range when the value does not fit; the catch below keeps such
    // text as a string.
    try {
        if (std::regex_match(text, decimal))
            return std::stoll(withoutUnderscores(text));
        if (std::regex_match(text, hex)) {
            const std::string digits = withoutUnderscores(text);
            // stoll is given only the digits after "x", so the sign is applied here: "-0x1F"
            // parses "1F" as 31 and returns -31.
            const bool negative = digits[0] == '-';
            const std::int64_t value = std::stoll(digits.substr(digits.find('x') + 1), nullptr, 16);
            return negative ? -value : value;
        }
        if (std::regex_match(text, octal))
            return std::stoll(withoutUnderscores(text), nullptr, 8);
        // A lone "." matches the real pattern, but stod cannot parse it, so it is kept as a
        // string.
        if (text != "." && std::regex_match(text, real))
            return std::stod(withoutUnderscores(text));
    } catch (const std::out_of_range&) {
        return text; // beyond 64 bits: nothing the importer reads
    }
    if (std::regex_match(text, infinity))
        return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (std::regex_match(text, nan))
        return std::numeric_limits<double>::quiet_NaN();
    return text;
}

// The budget is spent before branching, so each node, container or scalar, counts once per visit.
// A node reached through several aliases is walked and counted each time it is reached.
Json convert(const YAML::Node& node, ExpansionBudget& budget)
{
    budget.spend(node.IsScalar() ? node.Scalar().size() : 0);
    switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null: return nullptr;
    case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        // yaml-cpp tags an untagged plain scalar "?" and a quoted one "!"; only the former is
        // typed.
        if (tag == "?")
            return plainScalar(node.Scalar());
        if (tag == "!" || tag == "tag:yaml.org,2002:str")
            return node.Scalar();
        // Any other tag, such as !!int or a custom one, is refused rather than guessed at.
        throw configError("uses the tag " + tag);
    }
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const YAML::Node& item : node)
            list.push_back(convert(item, budget));
        return list;
    }
    case YAML::NodeType::Map: {
        Json object = Json::object();
        for (const auto& entry : node) {
            const Json key = convert(entry.first, budget);
            // JSON keys must be strings, so any other key becomes its compact dump: key 1 becomes
            // "1" and true becomes "true". A repeated key overwrites the earlier value in its
            // first position.
            object[key.is_string() ? key.get<std::string>() : key.dump(-1, ' ', false, Json::error_handler_t::replace)] = convert(entry.second, budget);
        }
        return object;
    }
    }
    // Reached only for a node type the switch does not name.
    return nullptr;
}

// The path of a string that is one whole interpolation, "${a.b}" with spaces around it allowed.
std::optional<std::string> interpolationPath(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\n\r\f\v");
    const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
    // Shorter than four trimmed characters is refused: "${}" gives end - begin = 2, while "${a}"
    // gives 3 and yields the path "a".
    if (begin == std::string::npos || end - begin < 3 || text.compare(begin, 2, "${") != 0 || text[end] != '}')
        return std::nullopt;
    // For "  ${a.b} ", begin is 2 and end is 7, so substr(4, 3) is "a.b".
    std::string path = text.substr(begin + 2, end - begin - 2);
    // A '}' inside means several interpolations or text around them, such as "${a}-${b}"; that
    // string is kept literally.
    if (path.find('}') != std::string::npos)
        return std::nullopt;
    return path;
}

// "${a.b}" (the whole string) becomes the value at a.b, recursively.
Json resolve(const Json& node, const Json& root, int depth, ExpansionBudget& budget)
{
    // Each hop through an interpolation adds one level. A mutual pair such as a.x = ${b.x} and b.x
    // = ${a.x} passes 50 levels and is reported as a cycle.
    if (depth > 50)
        throw configError("has an interpolation cycle");
    if (node.is_object()) {
        budget.spend(0);
        Json out = Json::object();
        // Walking into containers keeps the depth; only following an interpolation deepens it.
        for (const auto& [key, value] : node.items())
            out[key] = resolve(value, root, depth, budget);
        return out;
    }
    if (node.is_array()) {
        budget.spend(0);
        Json out = Json::array();
        for (const Json& value : node)
            out.push_back(resolve(value, root, depth, budget));
        return out;
    }
    const std::optional<std::string> interpolation = node.is_string() ? interpolationPath(node.get<std::string>()) : std::nullopt;
    if (!interpolation) {
        // Text reached through an interpolation is counted again at every place it is copied.
        budget.spend(node.is_string() ? node.get<std::string>().size() : 0);
        return node;
    }
    // Lookup starts at the unresolved root, so a target that is itself an interpolation is
    // expanded by the recursive call below.
    const Json* target = &root;
    const std::string& path = *interpolation;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Only objects are walked: a numeric step into a list, such as a.0, or a missing key fails
        // with the whole path in the message.
        if (!target->is_object() || !target->contains(part))
            throw configError("cannot resolve ${" + path + "}");
        target = &(*target)[part];
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Resolving the target again expands interpolations nested in it and returns a copy, so the
    // result is independent of root.
    return resolve(*target, root, depth + 1, budget);
}

} // namespace

nlohmann::ordered_json parseModelConfig(const std::string& yaml)
{
    YAML::Node document;
    try {
        document = YAML::Load(yaml);
    } catch (const YAML::Exception& error) {
        throw configError("is not valid YAML (" + error.msg + ")");
    }
    ExpansionBudget budget;
    const Json tree = convert(document, budget);
    // An empty document converts to null and is refused here, along with a top-level list or
    // scalar.
    if (!tree.is_object())
        throw configError("is not a mapping");
    // The converted tree is both the node walked and the root that paths are looked up in.
    return resolve(tree, tree, 0, budget);
}

} // namespace lirra::importer
