#pragma once

#include <vector>

#include <QByteArray>
#include <QObject>
#include <QVariant>

namespace lirra::app {

// Gives a view model one change signal per property without bookkeeping at each change: after a
// change of state, publish() reads every property that has a notify signal and emits the signals
// of those whose value differs from the last publish, so a binding is evaluated again only when
// what it reads has changed.
class PropertyPublisher {
public:
    // `apart` names properties whose owner signals their changes itself.
    PropertyPublisher(QObject& owner, std::vector<QByteArray> apart) : owner_(owner), apart_(std::move(apart)) {}

    // True when any property changed.
    bool publish();

private:
    QObject& owner_;
    std::vector<QByteArray> apart_;
    std::vector<QVariant> published_;
};

} // namespace lirra::app
