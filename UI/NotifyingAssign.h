#pragma once

#include <functional>
#include <utility>

namespace penwise {

// A view-facing field's setter in one line: stores `value` in `field` and emits each of
// `notify` on `object`, in the order given, only when the value differs from the one held. An
// equal value stores nothing and emits nothing. Returns whether it changed, for setters that do
// more on a change.
//
//     assignAndNotify(this, draft_, value, &QuickBarModel::draftChanged, &QuickBarModel::derivedChanged);
template <class Object, class Field, class Value, class... Signal>
bool assignAndNotify(Object* object, Field& field, Value&& value, Signal... notify) {
    if (field == value) return false;
    field = std::forward<Value>(value);
    (std::invoke(notify, object), ...);
    return true;
}

}  // namespace penwise
