#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lirra::cli {

// lirra-cli models list | models prepare MODEL [--offline] | models import FILE.nemo [...]
//   list     each model, whether its files are on this computer, and where they live
//   prepare  downloads (with progress on stderr) and loads the model; prints its folder
//   import   converts an authors' checkpoint into the model's folder (ImportCommand.h)
int runModels(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

} // namespace lirra::cli
