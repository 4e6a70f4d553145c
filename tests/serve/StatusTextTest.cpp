/*
 * Checks the JSON text that statusText makes from a name, an ArmSnapshot, the accepts-commands
 * flag and an optional Answer. Each result is parsed again and compared by key, so neither key
 * order nor spacing matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StatusText.h"

namespace jorvane::serve {
namespace {

TEST(StatusText, CarriesTheStateAndTheAnswerAsJson) {
    ArmSnapshot state;
    state.calibrated = true;
    state.moving = false;
    state.lineHealthy = true;
    // The quotes inside the text would end the JSON string early if they were not escaped.
    state.lastError = "joint_target: Motor crashed \"3\"";
    state.movingBy = "ROS 2 topics, jorvane jog (pid 42)";
    const nlohmann::json plain =
        nlohmann::json::parse(statusText("lab/arm1", state, true, nullptr));
    EXPECT_EQ(plain["name"], "lab/arm1");
    EXPECT_EQ(plain["calibrated"], true);
    EXPECT_EQ(plain["moving"], false);
    EXPECT_EQ(plain["line_healthy"], true);
    EXPECT_EQ(plain["last_error"], state.lastError);
    EXPECT_EQ(plain["accepts_commands"], true);
    EXPECT_EQ(plain["moving_by"], state.movingBy);
    // Without an answer the key is absent, not null.
    EXPECT_FALSE(plain.contains("answer"));

    const Answer answer{"pose_target", "12.000000005", kResultRefused, "no solution"};
    const nlohmann::json answered =
        nlohmann::json::parse(statusText("arm1", state, false, &answer));
    EXPECT_EQ(answered["accepts_commands"], false);
    EXPECT_EQ(answered["answer"]["command"], "pose_target");
    EXPECT_EQ(answered["answer"]["id"], "12.000000005");
    EXPECT_EQ(answered["answer"]["result"], "refused");
    EXPECT_EQ(answered["answer"]["reason"], "no solution");
}

TEST(StatusText, AnErrorTextThatIsNotUtf8StillGivesJson) {
    ArmSnapshot state;
    // FF and FE occur in no valid UTF-8 text.
    state.lastError = "Read failure on port '/dev/\xff\xfe'";
    std::string text;
    ASSERT_NO_THROW(text = statusText("arm1", state, false, nullptr));
    // With false as third argument parse() reports bad input as a discarded value instead of
    // throwing, so the text can be printed.
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
}

}  // namespace
}  // namespace jorvane::serve
