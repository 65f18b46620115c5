// Minisign verification against signatures of Debian's minisign and of our own signer.
#include <gtest/gtest.h>

#include "webshell/updater/testing/signing.hpp"
#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

using testing::base64;
using testing::bytes_of;
using testing::MinisignKey;

// Made once with minisign 0.11: `minisign -G -W`, then `minisign -S -l` (legacy) and
// `minisign -S` (pre-hashed) over FIXTURE_DATA; each value is the base64 of the file.
constexpr std::string_view FIXTURE_DATA = "nimb installer fixture\n";
// The fixtures belong together: the signatures cover the exact bytes of FIXTURE_DATA, its line
// feed included, so the data can't be changed without making them again.
constexpr std::string_view FIXTURE_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEEyNjYyNEExQjA4N0M2QgpSV1JyZkFnYlNtSW1TcWcyMHRpSG12TGFuQm13"
    "THRDVnFLRUN6QUxxRE00MlI2ZUxRUHNha2hONgo=";
constexpr std::string_view FIXTURE_LEGACY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldScmZBZ2JTbUltU2hWNW5lRm9YZDEvQk16SkdC"
    "YXNFRXhVSEE0eXhYTmZtY29LcFFWMlBOZTE5T0lHYSt6NkJTSXp6bHRWd0pDcFg0bmZ6bWNNOVhFZW1Dd3Rwalc1ZGdrPQp0cnVzdGVkIGNvbW1l"
    "bnQ6IG5pbWIgZml4dHVyZSBsZWdhY3kKeDRyekNXSGlwY2c3RGEwM2xMM21abGNzSVNxTitMM0tNRWt1YjVmOCs1VDg2T2FQSkM5UU5vTkxoZVE5"
    "SHBUMHV4MzNQRWJRRzlMN3FPQlE0OXhMQUE9PQo=";
constexpr std::string_view FIXTURE_PREHASHED =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVScmZBZ2JTbUltU2t1dnNGaFVrTzZkN1piTDBD"
    "K3RiTisvejhmcW9pa2ZBaUFRVExHb0NOSWpZcWlvd2VGNElPTTF0MjZNbU1rekNOczB3OUk5U1dYd3BvVDJiQjVsdHdFPQp0cnVzdGVkIGNvbW1l"
    "bnQ6IG5pbWIgZml4dHVyZSBwcmVoYXNoZWQKZzNvWDNGNHdhR3o5cVlrN0NrQk9KN1lJT1hBMDJ4VHY0SCtheTRMbE9XRlhPNzB0Z2xDNTNETllR"
    "dm53OXNQWkhiTXhPdVRMT29YY21raDYyRzJtQkE9PQo=";

// Runs both paths of verify_signature on files from the separate tool: the legacy one checks the
// data itself, the pre-hashed one its digest.
TEST(Minisign, AcceptsSignaturesMadeByMinisignItself) {
    const auto data = bytes_of(FIXTURE_DATA);
    for (const auto signature : {FIXTURE_LEGACY, FIXTURE_PREHASHED}) {
        const auto ok = verify_signature(data, signature, FIXTURE_PUBKEY);
        EXPECT_TRUE(ok) << ok.error();
    }
    auto tampered = data;
    // Flips one bit, turning the first n into o. Key id and file format still fit, so the data
    // check is the one to fail.
    tampered[0] ^= 1;
    for (const auto signature : {FIXTURE_LEGACY, FIXTURE_PREHASHED}) {
        const auto bad = verify_signature(tampered, signature, FIXTURE_PUBKEY);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "The signature verification failed");
    }
}

TEST(Minisign, ChecksTheDataTheKeyAndTheTrustedComment) {
    // The rows rely on these two keys having different key ids, since "another key" must be
    // refused before its signature is checked.
    const MinisignKey key;
    const MinisignKey other;
    const auto data = bytes_of("installer bytes \x01\x02\x03");
    auto tampered = data;
    tampered.back() ^= 0x80;

    std::string changed_comment = key.sign_file_text(data, "timestamp:1 file:a.exe", true);
    // Both names have 10 characters and the signatures are left alone, so the data still verifies
    // and just the global signature fails. If the name were absent, find would give npos and
    // replace would throw.
    changed_comment.replace(changed_comment.find("file:a.exe"), 10, "file:b.exe");

    // Dropping the closing line feed must not matter, as split_lines takes what is left as the
    // last line.
    const auto text_without_newline = [&] {
        std::string t = key.sign_file_text(data, "c", false);
        t.pop_back();
        return t;
    }();
    std::string wrong_algorithm = key.sign_file_text(data, "c", false);
    {
        // Replace the record line with one whose algorithm is "Xx".
        const auto start = wrong_algorithm.find('\n') + 1;
        const auto end = wrong_algorithm.find('\n', start);
        // 74 is 2 + 8 + 64, the length that decode_line demands, so the record gets as far as the
        // algorithm check. That check runs while parsing, before the zero key id would be
        // compared.
        std::string record(74, '\0');
        record[0] = 'X';
        record[1] = 'x';
        // The line feed at end is kept, so the file still has four lines.
        wrong_algorithm.replace(start, end - start, base64(record));
    }

    struct Row {
        std::string_view name;
        std::vector<std::uint8_t> data;
        std::string signature;
        std::string pubkey;
        // Empty means that verification must succeed.
        std::optional<std::string_view> error;
    };
    // The space in "not base64!" is at offset 3. The bytes FF FE encode to //4=, which the message
    // repeats, and C3 alone is a UTF-8 lead byte with nothing after it. "hello" is one line where
    // a signature file needs four, and AAAA decodes to 3 bytes where a key line needs 42.
    const Row rows[] = {
        {"pre-hashed", data, key.sign(data, "c", true), key.pubkey_base64(), std::nullopt},
        {"legacy", data, key.sign(data, "c", false), key.pubkey_base64(), std::nullopt},
        {"empty data", {}, key.sign({}, "c", true), key.pubkey_base64(), std::nullopt},
        {"file without its last line feed", data, base64(text_without_newline), key.pubkey_base64(), std::nullopt},
        {"tampered byte, pre-hashed", tampered, key.sign(data, "c", true), key.pubkey_base64(),
         "The signature verification failed"},
        {"tampered byte, legacy", tampered, key.sign(data, "c", false), key.pubkey_base64(),
         "The signature verification failed"},
        {"another key", data, other.sign(data, "c", true), key.pubkey_base64(),
         "The signature was created with a different key than the one provided"},
        {"changed trusted comment", data, base64(changed_comment), key.pubkey_base64(),
         "The trusted comment signature verification failed"},
        {"signature not base64", data, "not base64!", key.pubkey_base64(), "Invalid base64 text at offset 3"},
        {"key not base64", data, key.sign(data, "c", true), "@@@@", "Invalid base64 text at offset 0"},
        {"signature not UTF-8", data, base64("\xFF\xFE"), key.pubkey_base64(),
         "the signature \"//4=\" cannot be decoded: it must be the base64 text of a minisign signature file"},
        {"key not UTF-8", data, key.sign(data, "c", true), base64("\xC3"),
         "the public key cannot be decoded: it must be the base64 text of a minisign public-key file"},
        {"signature not a minisign file", data, base64("hello"), key.pubkey_base64(),
         "Invalid encoding in minisign data"},
        {"key not a minisign file", data, key.sign(data, "c", true), base64("untrusted comment: x\nAAAA\n"),
         "Invalid encoding in minisign data"},
        {"unknown algorithm", data, base64(wrong_algorithm), key.pubkey_base64(), "Unsupported signature algorithm"},
        {"a debian key for our signature", data, key.sign(data, "c", true), std::string(FIXTURE_PUBKEY),
         "The signature was created with a different key than the one provided"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = verify_signature(row.data, row.signature, row.pubkey);
        if (!row.error) {
            // The streamed error() is evaluated just when the expectation fails, so it isn't read
            // from a successful result.
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *row.error);
        }
    }
}

}  // namespace
}  // namespace webshell::updater
