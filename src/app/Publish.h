#pragma once

#include <type_traits>
#include <utility>

namespace lirra::app {

// Sets a field that `owner` publishes and announces the change through its `changed` signal,
// only when the value differs.
template <typename Owner, typename T>
void publish(Owner& owner, T& field, std::type_identity_t<T> value)
{
    if (field == value)
        return;
    field = std::move(value);
    emit owner.changed();
}

} // namespace lirra::app
