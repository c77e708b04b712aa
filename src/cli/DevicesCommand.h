#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// lirra-cli devices
// The sound server's input devices, with the one Lirra would record from and why.
int runDevices(const std::vector<std::string>& words, std::FILE* out);

} // namespace lirra::cli
