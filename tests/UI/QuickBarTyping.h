#pragma once

// Steps of the typing tests on the quick bar's views: keys into the window, which field has the
// keyboard, and the profile form opened as a user opens it.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

#include "tests/UI/QuickBarViewHarness.h"

namespace penwise::testing {

inline constexpr int kTypingWait = 60000;  // ms: a failure guard, not a speed expectation

inline void press(QuickBarViewHarness& h, Qt::Key key) {
    const QString text = key == Qt::Key_Return      ? QStringLiteral("\r")
                         : key == Qt::Key_Escape    ? QStringLiteral("\x1b")
                         : key == Qt::Key_Backspace ? QStringLiteral("\b")
                                                    : QString();
    h.key(key, Qt::NoModifier, 0, text);
    h.layout();
}

// Tab, or Shift+Tab as X11 delivers it (Backtab with Shift).
inline void tab(QuickBarViewHarness& h, bool forward = true) {
    if (forward) {
        h.key(Qt::Key_Tab, Qt::NoModifier, 0, QStringLiteral("\t"));
    } else {
        h.key(Qt::Key_Backtab, Qt::ShiftModifier, 0, QStringLiteral("\t"));
    }
    h.layout();
}

// The text edit inside the visible box of that name.
inline QQuickItem* editOf(QuickBarViewHarness& h, const char* box) {
    QQuickItem* item = h.find(QString::fromLatin1(box));
    return item ? item->property("field").value<QQuickItem*>() : nullptr;
}

inline bool typingGoesTo(QuickBarViewHarness& h, const char* box) {
    QQuickItem* edit = editOf(h, box);
    return edit && h.window->activeFocusItem() == edit;
}

// Signed in (then `before`, if given) with the context editor open, the profile form opened from
// the edit button (its "+" while there is no profile), and the caret in the profile's name.
inline void openNewProfileForm(QuickBarViewHarness& h, const std::function<void(QuickBarViewHarness&)>& before = {}) {
    h.signedInAndLoaded();
    if (before) before(h);
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    h.click("editProfileButton");
    ASSERT_TRUE(h.shown("profileForm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kTypingWait));
}

}  // namespace penwise::testing
