#pragma once

#include <optional>
#include <string_view>

namespace lirra {

// Progress of a speech model's preparation, as the recognizer reports it.
class ModelPreparationProgress {
public:
    enum class Kind { downloading, checkingFiles, loading, importing };

    static ModelPreparationProgress downloading(std::optional<double> fraction)
    {
        return ModelPreparationProgress(Kind::downloading, fraction);
    }
    static ModelPreparationProgress checkingFiles() { return ModelPreparationProgress(Kind::checkingFiles, std::nullopt); }
    static ModelPreparationProgress loading() { return ModelPreparationProgress(Kind::loading, std::nullopt); }
    // The authors' checkpoint being converted into network files after its download.
    static ModelPreparationProgress importing(std::optional<double> fraction)
    {
        return ModelPreparationProgress(Kind::importing, fraction);
    }

    Kind kind() const { return kind_; }
    std::string_view label() const;
    // The download's or import's fraction clamped to 0...1; absent when unknown, not finite, or in
    // another phase.
    std::optional<double> fraction() const;

    friend bool operator==(const ModelPreparationProgress&, const ModelPreparationProgress&) = default;

private:
    ModelPreparationProgress(Kind kind, std::optional<double> fraction) : kind_(kind), downloadFraction_(fraction) {}

    Kind kind_;
    std::optional<double> downloadFraction_;
};

} // namespace lirra
