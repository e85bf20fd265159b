#include <gtest/gtest.h>

#include <set>

#include "Core/Foundation/Log.h"
#include "Core/Foundation/Uuid.h"
#include "tests/support/LogCapture.h"

using namespace penwise;

TEST(Log, LinesReachTheInstalledSinkWithTheirCategory) {
    penwise::testing::LogCapture capture;
    Logger("api").notice("GET /api/v1/me → 500 - [id]");
    Logger("api").error("undecodable response for /api/v1/me");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (penwise::testing::LogLine{LogLevel::notice, "api", "GET /api/v1/me → 500 - [id]"}));
    EXPECT_EQ(lines[1].level, LogLevel::error);
}

TEST(Log, AnyTextReachesTheSinkAsItIs) {
    // Format directives and a NUL are text like any other: nothing reads them as a format
    // or stops at the NUL on the way to the sink.
    penwise::testing::LogCapture capture;
    const std::string message("percent %s %n and NUL\0inside", 28);
    Logger("test").notice(message);
    Logger(std::string("cat%s\0x", 7)).error("e");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (penwise::testing::LogLine{LogLevel::notice, "test", message}));
    EXPECT_EQ(lines[1].category, std::string("cat%s\0x", 7));
}

TEST(Uuid, LowerCaseVersion4AndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = makeUuid();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}
