#pragma once

#include <exception>
#include <string>

namespace lirra {

// Base of every error that crosses a service boundary. `description()` is the fixed,
// user-facing text that the screens show verbatim.
class Error : public std::exception {
public:
    virtual std::string description() const = 0;

    const char* what() const noexcept override
    {
        try {
            what_ = description();
        } catch (...) {
            return "error";
        }
        return what_.c_str();
    }

private:
    mutable std::string what_;
};

// The description of any exception: ours give their fixed text, others their what().
std::string describe(const std::exception& error);
std::string describe(std::exception_ptr error);

} // namespace lirra
