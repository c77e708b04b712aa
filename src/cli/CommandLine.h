#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lirra::cli {

// The words after a command: options ("--name value", "--name=value" or a bare "--flag") and
// positional arguments; "--" ends the options. A value never starts with "-" unless given as
// "--name=value", so a forgotten value does not swallow the next option. Unknown options
// (short ones too) and missing values fail with a usage CommandFailure.
class CommandLine {
public:
    struct Options {
        std::set<std::string> withValue; // e.g. "model"
        std::set<std::string> flags;     // e.g. "offline"
    };

    CommandLine(const std::vector<std::string>& words, const Options& options);

    std::optional<std::string> value(const std::string& name) const;
    bool flag(const std::string& name) const { return flags_.contains(name); }
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
    std::vector<std::string> positional_;
};

} // namespace lirra::cli
