#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lirra::testing {

// Files a Python generator of the repository writes (models, reference outputs), made in a
// fresh temporary folder and removed with this object. Tests keep one in a function-local
// static so the generator runs once per test program; a generator that fails leaves its output
// in failure() for the tests to report.
class GeneratedFiles {
public:
    // `script` is relative to the source tree and receives the folder, then `arguments`.
    GeneratedFiles(const std::string& script, const std::vector<std::string>& arguments = {});
    ~GeneratedFiles();
    GeneratedFiles(const GeneratedFiles&) = delete;
    GeneratedFiles& operator=(const GeneratedFiles&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
    const std::string& failure() const { return failure_; }

private:
    std::filesystem::path folder_;
    std::string failure_;
};

// `text` as one single-quoted shell word.
std::string shellQuoted(const std::string& text);

} // namespace lirra::testing
