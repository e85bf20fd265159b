#pragma once

// Finding items of a Qt Quick tree by objectName, for the view harnesses.
#include <QQuickItem>
#include <QString>

#include <vector>

namespace penwise::testing {

// Every item of that name under `item` (itself included), in tree order.
inline void collectItems(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (item->objectName() == name) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectItems(child, name, out);
}

// The first item of that name under `root` that is visible and not fully transparent, or null.
inline QQuickItem* visibleItemNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> all;
    if (root) collectItems(root, name, all);
    for (QQuickItem* item : all)
        if (item->isVisible() && item->opacity() > 0) return item;
    return nullptr;
}

}  // namespace penwise::testing
