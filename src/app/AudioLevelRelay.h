#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

namespace lirra::app {

// Carries microphone levels from the recorder's thread to the main thread.
class AudioLevelRelay : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(float)>;

    explicit AudioLevelRelay(QObject* parent = nullptr) : QObject(parent), self_(this) {}

    // Main thread only.
    void setReceive(Receiver receive) { receive_ = std::move(receive); }

    // Any thread: `receive` gets the level on the main thread, unless the relay is gone by then.
    void send(float level);

private:
    QPointer<QObject> self_;
    Receiver receive_;
};

} // namespace lirra::app
