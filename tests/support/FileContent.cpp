/*
 * Reads and writes whole files as raw bytes in binary mode, so no newline translation changes what
 * a test compares.
 */
#include "FileContent.h"

#include <fstream>
#include <iterator>

namespace lirra::testing {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace lirra::testing
