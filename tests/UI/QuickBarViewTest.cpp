// The quick bar's views over the real model: which cards and rows show in each state, the
// reported height, keys and clicks.
#include <gtest/gtest.h>

#include "QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

TEST(QuickBarView, SignedOutShowsTheSignInRowAlone) {
    QuickBarViewHarness h(false);
    EXPECT_TRUE(h.shown("signInRow"));
    EXPECT_FALSE(h.shown("contextToolbar"));
    EXPECT_FALSE(h.shown("inputRow"));
    EXPECT_FALSE(h.shown("secondCard"));
    h.layout().save("signedout.png");
}

}  // namespace
