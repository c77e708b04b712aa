/*
 * Compares each notifying property with its value at the last publish, and emits that property's
 * notify signal directly when it differs or has never been published.
 */
#include "app/PropertyPublisher.h"

#include <algorithm>

#include <QMetaProperty>

namespace lirra::app {

bool PropertyPublisher::publish()
{
    const QMetaObject& meta = *owner_.metaObject();
    published_.resize(static_cast<std::size_t>(meta.propertyCount()));
    bool changed = false;
    // Starting at propertyOffset checks only the owner class's own properties. Sizing to
    // propertyCount lets each index address its slot directly.
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        if (!property.hasNotifySignal() || std::ranges::find(apart_, QByteArray(property.name())) != apart_.end())
            continue;
        QVariant value = property.read(&owner_);
        QVariant& published = published_[static_cast<std::size_t>(index)];
        if (published.isValid() && value == published)
            continue;
        published = std::move(value);
        changed = true;
        property.notifySignal().invoke(&owner_, Qt::DirectConnection);
    }
    return changed;
}

} // namespace lirra::app
