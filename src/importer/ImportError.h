#pragma once

#include <string>

#include "core/Error.h"

namespace lirra::importer {

// Why a checkpoint could not be imported, in words a user can act on. Nothing is left in the
// models folder when one is thrown.
class ImportError final : public Error {
public:
    explicit ImportError(std::string message) : message_(std::move(message)) {}
    std::string description() const override { return message_; }

private:
    std::string message_;
};

} // namespace lirra::importer
