/*
 * Runs a repository generator script into a temporary folder of its own and deletes that folder in
 * the destructor. The command line is built from single-quoted shell words. The script's combined
 * output goes to a log beside the folder. When the command exits nonzero, the log's text becomes
 * the failure message, and the log is removed either way.
 */
#include "GeneratedFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lirra::testing {

namespace fs = std::filesystem;

std::string shellQuoted(const std::string& text)
{
    // Each single quote becomes '\'' (close the word, an escaped quote, reopen), so it's becomes
    // 'it'\''s'.
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

GeneratedFiles::GeneratedFiles(const std::string& script, const std::vector<std::string>& arguments)
{
    // The process id keeps folders of separate test programs apart, and the counter keeps objects
    // within one program apart.
    static std::atomic<int> count { 0 };
    folder_ = fs::temp_directory_path()
        / ("lirra-generated-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    fs::remove_all(folder_);
    // Debian's python3-torch is seen only by the system interpreter; checkpoints are imported by
    // this build's lirra-cli.
    std::string command = "LIRRA_CLI=" + shellQuoted(LIRRA_CLI_PROGRAM) + " " + shellQuoted(LIRRA_TEST_PYTHON3) + " " + shellQuoted(LIRRA_SOURCE_DIR "/" + script) + " "
        + shellQuoted(folder_.string());
    for (const std::string& argument : arguments)
        command += " " + shellQuoted(argument);
    const fs::path log = folder_.string() + ".log";
    if (std::system((command + " > " + shellQuoted(log.string()) + " 2>&1").c_str()) != 0) {
        std::ifstream text(log);
        failure_ = "the generator failed: " + command + "\n"
            + std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    }
    fs::remove(log);
}

GeneratedFiles::~GeneratedFiles()
{
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

} // namespace lirra::testing
