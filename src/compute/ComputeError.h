#pragma once

#include <stdexcept>
#include <string>

namespace lirra::compute {

// ggml cannot compute here: no CPU backend, or no threads for it.
class ComputeError : public std::runtime_error {
public:
    explicit ComputeError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace lirra::compute
