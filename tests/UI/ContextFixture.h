#pragma once

// What the context tests of the quick bar share: the harness, documents on disk and profiles
// saved through the real store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Core/Context/ContextProfile.h"
#include "Core/Foundation/Uuid.h"
#include "tests/UI/QuickBarHarness.h"

namespace penwise::testing {

inline ContextProfile profileNamed(const std::string& name) {
    ContextProfile p;
    p.id = Uuid::random();
    p.name = name;
    return p;
}

class ContextFixture : public ::testing::Test {
protected:
    QuickBarHarness h;

    std::filesystem::path document(const std::string& name, const std::string& text) {
        const auto path = h.temp.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void save(const ContextProfile& p) {
        bool done = false;
        h.profiles->saveAsync(p, [&](auto r) {
            EXPECT_TRUE(r);
            done = true;
        });
        ASSERT_TRUE(h.ex.runUntil([&] { return done; }));
    }
    const ContextProfile* stored(const Uuid& id) const {
        for (const auto& p : h.profiles->profiles())
            if (p.id == id) return &p;
        return nullptr;
    }
};

}  // namespace penwise::testing
