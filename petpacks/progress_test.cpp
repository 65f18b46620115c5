/*
 * Checks the exact JSON text of progress messages, collected by a recording channel and compared
 * in sending order.
 */
#include <gtest/gtest.h>

#include "petpacks/petpacks.hpp"
#include "webshell/testing/fake_app.hpp"

namespace petpacks {
namespace {

TEST(ClaimProgress, WritesAllSevenKeysCompactly) {
    webshell::testing::RecordingChannel channel;
    send_claim_progress_text(channel, "validating", "正在验证领取码…", 0, 0, 0);
    // Passing attempt 3 is enough to fill maxAttempts as well; the other two messages pass none
    // and expect null for both keys.
    send_claim_progress(channel, "downloading", "下载超时，正在重试 3/3", 2, 5, 1, 3);
    send_claim_progress_text(channel, "completed", "桌宠领取完成", 1, 1, 1);
    // Comparing whole strings fixes the key order and the lack of spaces, and shows that unset
    // values are written, not left out.
    EXPECT_EQ(channel.messages, (std::vector<std::string>{
                                    R"({"phase":"validating","message":"正在验证领取码…","completedFiles":0,)"
                                    R"("totalFiles":0,"concurrency":0,"attempt":null,"maxAttempts":null})",
                                    R"({"phase":"downloading","message":"下载超时，正在重试 3/3","completedFiles":2,)"
                                    R"("totalFiles":5,"concurrency":1,"attempt":3,"maxAttempts":3})",
                                    R"({"phase":"completed","message":"桌宠领取完成","completedFiles":1,)"
                                    R"("totalFiles":1,"concurrency":1,"attempt":null,"maxAttempts":null})",
                                }));
}

}  // namespace
}  // namespace petpacks
