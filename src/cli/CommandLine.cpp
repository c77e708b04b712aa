/*
 * Splits a command's words in one left-to-right pass into positional arguments, flags and option
 * values, checking each option against the Options sets. The accessors then only read what the
 * constructor collected.
 */
#include "cli/CommandLine.h"

#include "cli/ExitCode.h"

namespace lirra::cli {

namespace {

// "-" alone is a word like any other (it often means standard input).
bool isOption(const std::string& word)
{
    return word.size() > 1 && word.front() == '-';
}

} // namespace

CommandLine::CommandLine(const std::vector<std::string>& words, const Options& options)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // After "--", every word is positional, even one starting with "-".
        if (optionsEnded || !isOption(word)) {
            positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Only long options exist, so a single-dash word such as "-x" is unknown.
        if (!word.starts_with("--"))
            throw CommandFailure(ExitCode::usage, "unknown option " + word);
        const std::size_t equals = word.find('=');
        // The name runs from after "--" to "=" or to the end: "--model=a.gguf" gives "model", and
        // "--offline" gives "offline".
        const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        // A flag written with "=value" is not taken as a flag; it is reported unknown unless the
        // same name also takes a value.
        if (options.flags.contains(name) && equals == std::string::npos) {
            flags_.insert(name);
        } else if (options.withValue.contains(name)) {
            if (equals != std::string::npos) {
                values_[name] = word.substr(equals + 1);
            } else if (i + 1 < words.size() && !isOption(words[i + 1])) {
                // The next word is consumed as the value, so it does not also become positional. A
                // repeated option keeps its last value.
                values_[name] = words[++i];
            } else {
                throw CommandFailure(ExitCode::usage, "option --" + name + " needs a value");
            }
        } else {
            // The message shows the option without its "=value" part.
            throw CommandFailure(ExitCode::usage, "unknown option " + word.substr(0, equals));
        }
    }
}

std::optional<std::string> CommandLine::value(const std::string& name) const
{
    if (const auto found = values_.find(name); found != values_.end())
        return found->second;
    return std::nullopt;
}

} // namespace lirra::cli
