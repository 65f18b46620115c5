#include "petpacks/detail/http.hpp"

namespace petpacks {
namespace {

// An envelope is a few KiB; a larger answer is not the pet service's and is not held.
constexpr std::size_t MAX_CLAIM_ANSWER_BYTES = 4 * 1024 * 1024;
constexpr std::uint64_t CLAIM_SUCCEEDED = 200;

constexpr std::string_view SERVICE_UNREACHABLE = "无法连接桌宠服务，请检查网络后重试";
constexpr std::string_view ANSWER_UNPARSABLE = "桌宠服务返回了无法解析的数据";
constexpr std::string_view ANSWER_WITHOUT_DATA = "桌宠服务未返回资源信息";
constexpr std::string_view CODE_REFUSED = "领取码无效或已失效";

}  // namespace

records::Result<records::ClaimPayload> request_claim(std::string_view claim_url, std::string_view code,
                                                     ClaimClient& client) {
    detail::HttpRequest request;
    request.url = std::string(claim_url);
    request.json_body = records::to_json(records::ClaimRequest{std::string(code)});
    request.body_limit = MAX_CLAIM_ANSWER_BYTES;
    request.body_policy = detail::BodyPolicy::AnyStatus;

    auto answer = client.internals().perform(std::move(request));
    if (!answer) {
        // Before the status arrived nothing was heard from the service; after it, the
        // answer itself is what failed.
        return std::unexpected(std::string(answer.error().after_headers ? ANSWER_UNPARSABLE : SERVICE_UNREACHABLE));
    }
    // The whole envelope is read before the status is looked at.
    auto envelope = records::read_api_envelope(answer->body);
    if (!envelope) return std::unexpected(std::string(ANSWER_UNPARSABLE));

    const bool succeeded = answer->status >= 200 && answer->status <= 299 && envelope->code == CLAIM_SUCCEEDED;
    if (!succeeded) {
        return std::unexpected(envelope->message.empty() ? std::string(CODE_REFUSED) : std::move(envelope->message));
    }
    if (!envelope->data) return std::unexpected(std::string(ANSWER_WITHOUT_DATA));
    return std::move(*envelope->data);
}

}  // namespace petpacks
