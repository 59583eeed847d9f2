#pragma once
// A display item's input is set: a new value is announced and drawn; the value it already has
// changes nothing.

namespace orvane::panel {

template <class Item, class T>
void changeInput(Item& item, T& field, const T& value) {
    if (field == value) return;
    field = value;
    emit item.inputsChanged();
    item.update();
}

}  // namespace orvane::panel
