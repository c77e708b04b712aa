/*
 * Supplies the fuzz targets with a private scratch folder and writes each input into it as a file.
 * The folder is made lazily on the first call of scratchFolder, which also registers its removal
 * at process exit; writeInput then reuses that one folder for every run.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace lirra::fuzz {

namespace {

// An unset or empty TMPDIR falls back to /tmp, and mkdtemp fills in the six X characters in place,
// so afterwards the pattern holds the new folder's path.
std::filesystem::path makeScratchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lirra-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "Could not create a scratch folder");
    return pattern;
}

// Errors are swallowed because this runs from atexit, where there is nobody left to report them
// to.
void removeScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
}

} // namespace

const std::filesystem::path& scratchFolder()
{
    // The function-local static is built once, so the folder is made and the exit handler
    // registered only on the first call.
    static const std::filesystem::path folder = [] {
        auto made = makeScratchFolder();
        std::atexit(removeScratchFolder);
        return made;
    }();
    return folder;
}

std::filesystem::path writeInput(const std::uint8_t* data, std::size_t size, std::string_view name)
{
    const std::filesystem::path path = scratchFolder() / name;
    // The trunc flag replaces the previous run's input, which has the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream is closed before it is checked, so a failure while flushing also raises the
    // error.
    out.close();
    if (!out)
        throw std::runtime_error("Could not write the fuzz input to " + path.string());
    return path;
}

} // namespace lirra::fuzz
