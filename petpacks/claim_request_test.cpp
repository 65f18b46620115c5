/*
 * Runs request_claim against a scripted fake service and pins the exact outcome of each kind of
 * answer: the payload, the service's own message or one of the fixed error texts. A test scripts
 * the claim route, makes a client with one of two helpers that differ in their request time-out,
 * and compares the error string. The service's request log then shows what was really sent, which
 * is how the tests prove that one POST went out or that nothing arrived.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "test_support/closed_port.hpp"

namespace petpacks {
namespace {

using namespace std::chrono_literals;
using testing::FakePetService;
using testing::ScriptedAnswer;

constexpr const char* CLAIM_PATH = "/api/front/pet/claim";
// The manifest names b before a and holds 1.0, so the payload test can see that keys come back
// sorted and that the number keeps its decimal point.
const std::string DATA = R"({"petKey":"cat-01","resourceVersion":3,"manifest":{"b":1,"a":[1.0]},)"
                         R"("files":[{"path":"idle.png","url":"https://f/idle.png"}]})";

// Answers arrive well inside this unless the machine hangs.
ClaimClient patient_client(std::string extra_ca = {}) {
    ClientSettings settings;
    settings.connect_timeout = 30s;
    settings.request_timeout = 60s;
    settings.extra_ca_pem = std::move(extra_ca);
    // value() fails the calling test at once if the client could not be created.
    return ClaimClient::create(settings).value();
}

// For a service that never answers: the time-out is the outcome under test.
ClaimClient impatient_client() {
    ClientSettings settings;
    settings.connect_timeout = 30s;
    // Bounds the wait of the two cases whose gate stays shut; the connect limit stays long because
    // connecting is not what they test.
    settings.request_timeout = 500ms;
    return ClaimClient::create(settings).value();
}

struct AnswerCase {
    // Goes into the trace, so a failure names its row.
    const char* name;
    ScriptedAnswer answer;
    std::string error;  // empty: the payload comes back
};

// The body has to parse before the status or the code counts. "data without files" has status 400
// and the message "no", yet gives the unparsable text because the envelope fails first. "error
// status with code 200" parses, then fails on 403, and having no message to pass on it gives the
// general refusal.
TEST(RequestClaim, ReadsTheWholeEnvelopeBeforeTheStatus) {
    // Success needs a status from 200 to 299 and the code 200 together, so the 201 row passes that
    // check and fails only for its missing data. The code must be a non-negative JSON integer:
    // "200", -200 and 200.0 are all unparsable. A refusal message is passed on untrimmed, spaces
    // included.
    const AnswerCase cases[] = {
        {"success", {200, R"({"code":200,"message":"","data":)" + DATA + "}"}, ""},
        {"extra keys", {200, R"({"trace":{"x":[1]},"code":200,"data":)" + DATA + "}"}, ""},
        {"manifest not an object",
         {200, R"({"code":200,"data":{"petKey":"k","resourceVersion":1,"manifest":[],"files":[]}})"},
         ""},
        {"data null", {200, R"({"code":200,"message":"ok","data":null})"}, "桌宠服务未返回资源信息"},
        {"data missing", {201, R"({"code":200})"}, "桌宠服务未返回资源信息"},
        {"service refuses with a message", {200, R"({"code":400,"message":" 领取码已被使用 "})"}, " 领取码已被使用 "},
        {"error status with code 200", {403, R"({"code":200,"message":"","data":)" + DATA + "}"}, "领取码无效或已失效"},
        {"no message", {200, R"({"code":404})"}, "领取码无效或已失效"},
        {"HTML error page",
         {500, "<html><body>Bad gateway</body></html>", "text/html"},
         "桌宠服务返回了无法解析的数据"},
        {"data without files",
         {400, R"({"code":400,"message":"no","data":{"petKey":"k","resourceVersion":1,"manifest":{}}})"},
         "桌宠服务返回了无法解析的数据"},
        {"code as text", {200, R"({"code":"200","data":)" + DATA + "}"}, "桌宠服务返回了无法解析的数据"},
        {"code negative", {200, R"({"code":-200})"}, "桌宠服务返回了无法解析的数据"},
        {"code fractional", {200, R"({"code":200.0,"data":)" + DATA + "}"}, "桌宠服务返回了无法解析的数据"},
        {"message null", {200, R"({"code":400,"message":null})"}, "桌宠服务返回了无法解析的数据"},
        {"truncated JSON", {200, R"({"code":200,"data":{"petKey")"}, "桌宠服务返回了无法解析的数据"},
        {"byte-order mark", {200, "\xEF\xBB\xBF{\"code\":200,\"data\":" + DATA + "}"}, "桌宠服务返回了无法解析的数据"},
        {"empty body", {200, ""}, "桌宠服务返回了无法解析的数据"},
        {"file path of wrong type",
         {200,
          R"({"code":200,"data":{"petKey":"k","resourceVersion":1,"manifest":{},"files":[{"path":1,"url":"u"}]}})"},
         "桌宠服务返回了无法解析的数据"},
    };
    FakePetService service;
    auto client = patient_client();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row scripts the same route anew, while the service and the client are shared by all
        // rows.
        service.script(CLAIM_PATH, {row.answer});
        auto result = request_claim(service.url(CLAIM_PATH), "ABCDEFGH1JK1", client);
        if (row.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            // ASSERT ends the test here because error() may not be read from a result that holds a
            // payload.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), row.error);
        }
    }
}

TEST(RequestClaim, SendsOnePostOfTheCodeAndAnswersThePayload) {
    FakePetService service;
    service.script(CLAIM_PATH, {{200, R"({"code":200,"data":)" + DATA + "}"}});
    auto client = patient_client();
    auto result = request_claim(service.url(CLAIM_PATH), "ABCDEFGH1JK1", client);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->pet_key, "cat-01");
    // Compared as JSON text: 3 without quotes shows that the version stayed a number.
    EXPECT_EQ(records::write_json(result->resource_version), "3");
    EXPECT_EQ(records::write_json(result->manifest), R"({"a":[1.0],"b":1})");
    EXPECT_EQ(result->files, (std::vector<records::ClaimFile>{{"idle.png", "https://f/idle.png"}}));

    const auto log = service.requests();
    // Must hold before log[0] is read; it also rules out a second request.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, R"({"claimCode":"ABCDEFGH1JK1"})");
    EXPECT_EQ(log[0].content_type, "application/json");
    EXPECT_EQ(log[0].user_agent, "Quorvel-Nimb/0.1");
}

// The two texts are split by whether the headers had arrived. A failure before them means the
// service was not reached; a failure after them means the answer is broken, even when both are the
// same time-out.
TEST(RequestClaim, TellsAnUnreachableServiceFromABrokenAnswer) {
    FakePetService service;
    auto client = patient_client();
    auto impatient = impatient_client();
    // Folds a result into one string; "payload" stands for success and equals none of the error
    // texts.
    const auto outcome = [&](ScriptedAnswer answer, ClaimClient& by) {
        service.script(CLAIM_PATH, {std::move(answer)});
        auto result = request_claim(service.url(CLAIM_PATH), "ABCDEFGH1JK1", by);
        return result ? std::string("payload") : result.error();
    };
    const std::string body = R"({"code":200,"data":)" + DATA + "}";

    // Gates never opened: the service never sends the headers, or never the rest of the body.
    ScriptedAnswer no_headers{200, body};
    no_headers.hold_headers = service.gate();
    EXPECT_EQ(outcome(no_headers, impatient), "无法连接桌宠服务，请检查网络后重试");

    ScriptedAnswer stalled_body{200, body};
    // The headers and the first bytes get through, so the time-out now counts as a broken answer.
    stalled_body.stall_after = 10;
    stalled_body.stall = service.gate();
    EXPECT_EQ(outcome(stalled_body, impatient), "桌宠服务返回了无法解析的数据");

    ScriptedAnswer cut_body{200, body};
    // Whether the transfer or the JSON reader notices the missing rest, request_claim gives the
    // same text.
    cut_body.cut_after = 20;
    EXPECT_EQ(outcome(cut_body, client), "桌宠服务返回了无法解析的数据");

    // 100 MB is far past any envelope; it is refused without being held.
    ScriptedAnswer huge{200, ""};
    // 25 times the 4 MiB that request_claim sets as its body limit.
    huge.generated_size = 100 * 1024 * 1024;
    EXPECT_EQ(outcome(huge, client), "桌宠服务返回了无法解析的数据");

    // A 307 redirect must be repeated with the same method and body, so the claim has to arrive at
    // /moved as a POST.
    ScriptedAnswer redirect{307, ""};
    redirect.headers = {{"Location", "/moved"}};
    service.script("/moved", {{200, body}});
    EXPECT_EQ(outcome(redirect, client), "payload");
    EXPECT_EQ(service.requests().back().method, "POST");
}

TEST(RequestClaim, FailsToConnectWithTheConnectionText) {
    const test_support::ClosedPort closed;
    auto client = patient_client();
    const std::string unreachable = "无法连接桌宠服务，请检查网络后重试";
    // A port nobody listens on, a URL without scheme or host, and two schemes other than HTTP:
    // none yields response headers, so all four give the connection text.
    for (const std::string& url : {closed.origin() + CLAIM_PATH, std::string(CLAIM_PATH),
                                   std::string("ftp://127.0.0.1/claim"), std::string("file:///etc/hostname")}) {
        SCOPED_TRACE(url);
        auto result = request_claim(url, "ABCDEFGH1JK1", client);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), unreachable);
    }
}

TEST(RequestClaim, AClaimAskedOverHttpsIsNeverRedirectedToHttp) {
    FakePetService secure(testing::Scheme::Https);
    FakePetService plain;
    // The plain service would answer with a good payload, so a followed redirect would show up as
    // a success.
    plain.script(CLAIM_PATH, {{200, R"({"code":200,"data":)" + DATA + "}"}});
    ScriptedAnswer moved{307, ""};
    moved.headers = {{"Location", plain.url(CLAIM_PATH)}};
    secure.script(CLAIM_PATH, {moved});
    // Without this certificate the handshake would fail first, and the redirect would never be
    // seen.
    auto client = patient_client(secure.ca_pem());
    auto result = request_claim(secure.url(CLAIM_PATH), "ABCDEFGH1JK1", client);
    ASSERT_FALSE(result.has_value());
    // The headers of the 307 had already arrived, so this is the broken-answer text and not the
    // connection one.
    EXPECT_EQ(result.error(), "桌宠服务返回了无法解析的数据");
    // The claim code never travelled in the clear.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(RequestClaim, TrustsOnlyTheBuiltInRootsAndWhatTheTestAdds) {
    FakePetService service(testing::Scheme::Https);
    service.script(CLAIM_PATH, {{200, R"({"code":200,"data":)" + DATA + "}"}});

    // Same service and same code for both clients; only the added certificate differs, so it alone
    // decides the outcome.
    auto plain = patient_client();
    auto refused = request_claim(service.url(CLAIM_PATH), "ABCDEFGH1JK1", plain);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "无法连接桌宠服务，请检查网络后重试");
    // Refused at the handshake: the claim never reached the service.
    EXPECT_TRUE(service.requests().empty());

    auto trusting = patient_client(service.ca_pem());
    auto accepted = request_claim(service.url(CLAIM_PATH), "ABCDEFGH1JK1", trusting);
    EXPECT_TRUE(accepted.has_value()) << accepted.error();
}

}  // namespace
}  // namespace petpacks
