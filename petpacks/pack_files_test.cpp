/*
 * Pins the rules a pack file has to meet: first its name, then its bytes held in memory, then a
 * file on disk. Two tables carry most of the work; a row pairs an input with the expected answer,
 * and a loop hands it to the functions being checked. PNG inputs start from png_declaring and are
 * then cut or overwritten at fixed offsets, so these tests depend on the chunk layout of the PNG
 * format: an 8-byte signature, then chunks of length, type, data and checksum.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/packs.hpp"
#include "store/testing/temp_dir.hpp"
#include "webshell/files.hpp"

namespace petpacks {
namespace {

// Exactly 32 lower-case hex digits, so it is well formed as a digest in a name. In the content
// table it serves as a digest that does not match the bytes.
const std::string DIGITS = "0123456789abcdef0123456789abcdef";
const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// The text is a std::string rather than a C string because some rows hold a NUL byte, which would
// otherwise end the name early.
struct NameCase {
    const char* name;
    std::string file_name;
    bool png;    // is_valid_png_file_name
    bool jsonl;  // is_safe_file_name(name, "jsonl")
};

TEST(PackFileNames, AcceptOnlySinglePlainNamesWithTheirExtension) {
    // The stem itself is 251 bytes; ".png" brings the name to 255, the longest accepted, and
    // "a.png" to 256, which is refused.
    const std::string stem_255 = std::string(251, 'a');
    // 83 three-byte characters: with "ab.png" 255 bytes, with "abc.png" 256 bytes.
    std::string wide;
    // Shows that the limit counts bytes, not characters: 83 × 3 = 249, plus the 7 bytes of
    // "abc.png" makes 256 and is refused, although the name has only 90 characters.
    for (int i = 0; i < 83; ++i) wide += "猫";
    // Rows differ from an accepted neighbour in one respect, so a failure points at one rule. A
    // digest marker makes the ending strict: "Idle.PNG" passes, but ".PNG" after a digest does
    // not. Device names are matched on the part before the first dot, with a trailing space
    // ignored, so "com1.tar.png" and "aux .png" fail while "console.png" passes. The rows with a
    // NUL give their length explicitly (8 + 1 + 4 = 13); without it "idle.png\0.png" would shrink
    // to "idle.png" and be accepted.
    const NameCase cases[] = {
        {"plain png", "idle.png", true, false},
        {"upper-case extension", "Idle.PNG", true, false},
        {"mixed-case extension", "idle.Png", true, false},
        {"speech file", "idle.jsonl", false, true},
        {"speech file upper case", "idle.JSONL", false, true},
        {"digest lower-case ending", "idle_strip_md5_" + DIGITS + ".png", true, false},
        {"digest upper-case ending", "idle_strip_md5_" + DIGITS + ".PNG", false, false},
        {"digest of 31", "idle_strip_md5_" + DIGITS.substr(1) + ".png", false, false},
        {"digest of 33", "idle_strip_md5_" + DIGITS + "a.png", false, false},
        {"digest upper-case hex", "idle_strip_md5_" + std::string("A") + DIGITS.substr(1) + ".png", false, false},
        {"digest then underscore", "idle_strip_md5_" + DIGITS + "_.png", false, false},
        {"marker at the end", "idle_strip_md5_.png", false, false},
        {"marker twice, last wins", "a_strip_md5_b_strip_md5_" + DIGITS + ".png", true, false},
        {"255 bytes", stem_255 + ".png", true, false},
        {"256 bytes", stem_255 + "a.png", false, false},
        {"255 bytes, fewer characters", wide + "ab.png", true, false},
        {"256 bytes, fewer characters", wide + "abc.png", false, false},
        {"slash", "a/idle.png", false, false},
        {"backslash", "a\\idle.png", false, false},
        {"dot", ".", false, false},
        {"dot dot", "..", false, false},
        {"parent then name", "../idle.png", false, false},
        {"drive prefix", "C:idle.png", false, false},
        {"lower-case drive prefix", "c:idle.png", false, false},
        {"extension only", ".png", false, false},
        {"no dot", "idlepng", false, false},
        {"ends in a dot", "idle.", false, false},
        {"space after extension", "idle.png ", false, false},
        {"other extension", "idle.gif", false, false},
        {"empty", "", false, false},
        {"NUL inside", std::string("idle\0.png", 9), false, false},
        {"NUL before extension", std::string("idle.png\0.png", 13), false, false},
        {"tab", "id\tle.png", false, false},
        {"DEL", "id\x7fle.png", false, false},
        {"C1 control U+0085", "id\xc2\x85le.png", false, false},
        {"bad UTF-8", "id\xffle.png", false, false},
        {"Chinese name", "打招呼.png", true, false},
        {"colon not at the start", "ab:c.png", false, false},
        {"alternate stream of a png", "idle.png:x.png", false, false},
        {"device name", "CON.png", false, false},
        {"device name, lower case", "nul.png", false, false},
        {"device name with a space", "aux .png", false, false},
        {"device name, two extensions", "com1.tar.png", false, false},
        {"device name inside a longer stem", "console.png", true, false},
        {"numbered device out of range", "COM0.png", true, false},
        {"numbered device", "LPT9.png", false, false},
        {"trailing dots after the extension", "idle.png..", false, false},
    };
    for (const auto& row : cases) {
        // The expectations share their source lines across all rows, so the row's name in the
        // trace is what identifies a failing case.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_valid_png_file_name(row.file_name), row.png);
        // The extension is passed without its dot. Running the PNG rows through it as well checks
        // that a good name of one kind is refused as the other.
        EXPECT_EQ(is_safe_file_name(row.file_name, "jsonl"), row.jsonl);
    }
}

TEST(PackFileNames, DigestIsTakenFromTheLastMarker) {
    EXPECT_EQ(strip_md5_of_file_name("idle_strip_md5_" + DIGITS + ".png"), DIGITS);
    // The first marker is also followed by 32 valid digits, so a search from the front would
    // answer the zeros instead.
    EXPECT_EQ(strip_md5_of_file_name("x_strip_md5_" + std::string(32, '0') + "_strip_md5_" + DIGITS + ".png"), DIGITS);
    EXPECT_EQ(strip_md5_of_file_name("idle_strip_md5_" + DIGITS + ".PNG"), std::nullopt);
    // A valid name without a digest gives the same empty answer as the malformed name above, so an
    // empty answer alone does not tell whether the name is acceptable.
    EXPECT_EQ(strip_md5_of_file_name("idle.png"), std::nullopt);
}

TEST(Digest, MatchesTheRfc1321TestSuite) {
    // The lengths matter as well as the text: MD5 works in 64-byte blocks and appends at least 9
    // bytes, so the 62-byte input spills its padding into a second block (62 + 9 = 71), and the
    // 80-byte one has data in two blocks.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : vectors) {
        SCOPED_TRACE(input);
        EXPECT_EQ(digest_text(input), digest);
    }
}

struct ContentCase {
    const char* name;
    std::string file_name;
    std::string content;
    ContentVerdict verdict;
};

TEST(VerifyResourceBytes, ChecksSignatureHeaderDigestPictureSizeAndSpeechFormat) {
    using enum ContentVerdict;
    using testing::animation_control;
    using testing::png_declaring;
    const std::string png = png_declaring(4, 4) + "anything";
    const std::string named = "idle_strip_md5_" + digest_text(png) + ".png";
    std::string changed = png;
    // Flips the lowest bit of the last byte, turning 'g' into 'f'. Length, signature and header
    // stay as they were, so only the digest can refuse it.
    changed.back() ^= 1;
    // 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of checksum make 33; the
    // next chunk therefore starts at offset 33.
    const std::string header = png_declaring(4, 4).substr(0, 33);  // signature and IHDR
    std::string wrong_length = header;
    // Offsets 8 to 11 hold the header chunk's big-endian length; the last of them goes from 13 to
    // 12, so the chunk no longer counts as a header.
    wrong_length[11] = 12;
    std::string other_chunk = header;
    other_chunk.replace(12, 4, "IDAT");
    // The digest is still enforced when no header follows the signature, which the rows using this
    // pair check both ways.
    const std::string headless = std::string(PNG_SIGNATURE) + "anything";
    const std::string named_headless = "idle_strip_md5_" + digest_text(headless) + ".png";
    // 8,193 × 8,192 is 67,117,056 pixels, 8,192 past the bound, though both sides are well within
    // 32,768.
    const std::string too_large = png_declaring(8193, 8192);
    // With the right digest the verdict is PictureTooLarge; with an extra byte it is Refused. The
    // digest is thus judged before the size, and a damaged download is not reported as an
    // oversized picture.
    const std::string named_too_large = "idle_strip_md5_" + digest_text(too_large) + ".png";
    // One frame of 4,096 × 4,096 is a quarter of the bound, so only multiplying by the 60 frames
    // refuses it.
    const std::string animated_too_large = png_declaring(4096, 4096, {{"acTL", animation_control(60)}});
    // 2,048 × 2,048 × 16 frames is the bound exactly.
    const std::string frames_after_data = png_declaring(2048, 2048, {{"IDAT", "x"}, {"acTL", animation_control(17)}});
    const std::string animated = png_declaring(2048, 2048, {{"acTL", animation_control(17)}});
    std::string endless_chunk = png_declaring(2048, 2048, {{"tEXt", ""}, {"acTL", animation_control(17)}});
    // The walk has to end here instead of reaching the 17 frames behind. Added up in 32 bits, 33 +
    // 12 + 0xFFFFFFFF would wrap round to 44, back inside the content.
    endless_chunk.replace(33, 4, "\xff\xff\xff\xff");  // tEXt's length, past everything
    // Bounds are probed from both sides: 1,254 × 1,254 × 42 is 66,045,672 pixels and fits, while
    // 43 frames make 67,618,188 and do not. The cut rows count from offset 33: 8 bytes of chunk
    // head, then the 4-byte frame count, so 3 of its bytes are ignored and all 4 are enough to
    // refuse.
    const ContentCase cases[] = {
        {"signature and header, no digest", "idle.png", png, Accepted},
        {"signature and header only", "idle.PNG", header, Accepted},
        // Without a header nothing decodes the picture: it is judged by its name alone.
        {"signature only", "idle.PNG", PNG_SIGNATURE, Accepted},
        {"header cut short", "idle.png", header.substr(0, 28), Accepted},
        {"header of 12 bytes", "idle.png", wrong_length, Accepted},
        {"another chunk first", "idle.png", other_chunk, Accepted},
        {"no header, its digest", named_headless, headless, Accepted},
        {"no header, changed on its way", named_headless, headless + "x", Refused},
        {"no header, digest of another file", "idle_strip_md5_" + DIGITS + ".png", PNG_SIGNATURE, Refused},
        // Nor does anything decode a picture without pixels, whatever frames it declares.
        {"no width", "idle.png", png_declaring(0, 4), Accepted},
        {"no height", "idle.png", png_declaring(4, 0), Accepted},
        {"no height, endless frames", "idle.png", png_declaring(32768, 0, {{"acTL", animation_control(~0u)}}),
         Accepted},
        {"seven bytes", "idle.png", PNG_SIGNATURE.substr(0, 7), Refused},
        {"wrong signature", "idle.png", "GIF89a--" + png, Refused},
        {"empty", "idle.png", "", Refused},
        {"digest matches", named, png, Accepted},
        {"one byte changed", named, changed, Refused},
        {"digest of another file", "idle_strip_md5_" + DIGITS + ".png", png, Refused},
        {"26 frames of 1,254", "idle.png", png_declaring(26 * 1254, 1254), Accepted},
        {"all the pixels, the longest side", "idle.png", png_declaring(32768, 2048), Accepted},
        {"all the pixels, upright", "idle.png", png_declaring(2048, 32768), Accepted},
        {"all the pixels, square", "idle.png", png_declaring(8192, 8192), Accepted},
        {"one row more", "idle.png", png_declaring(32768, 2049), PictureTooLarge},
        {"one column more", "idle.png", too_large, PictureTooLarge},
        {"a side too long", "idle.png", png_declaring(32769, 1), PictureTooLarge},
        {"a side too high", "idle.png", png_declaring(1, 32769), PictureTooLarge},
        {"a gibipixel", "idle.png", png_declaring(16384, 16384), PictureTooLarge},
        {"the largest sides", "idle.png", png_declaring(0xFFFFFFFF, 0xFFFFFFFF), PictureTooLarge},
        {"too large, with its digest", named_too_large, too_large, PictureTooLarge},
        {"too large, changed on its way", named_too_large, too_large + "x", Refused},
        {"animated, 60 frames of 4,096", "idle.png", animated_too_large, PictureTooLarge},
        {"animated, with its digest", "idle_strip_md5_" + digest_text(animated_too_large) + ".png", animated_too_large,
         PictureTooLarge},
        {"animated, all the pixels", "idle.png", png_declaring(2048, 2048, {{"acTL", animation_control(16)}}),
         Accepted},
        {"animated, one frame more", "idle.png", animated, PictureTooLarge},
        {"animated, 42 frames of 1,254", "idle.png", png_declaring(1254, 1254, {{"acTL", animation_control(42)}}),
         Accepted},
        {"animated, 43 frames of 1,254", "idle.png", png_declaring(1254, 1254, {{"acTL", animation_control(43)}}),
         PictureTooLarge},
        {"animated, endless frames of a pixel", "idle.png",
         png_declaring(1, 1, {{"acTL", animation_control(0xFFFFFFFF)}}), PictureTooLarge},
        {"animated, no frames counts one", "idle.png", png_declaring(8192, 8192, {{"acTL", animation_control(0)}}),
         Accepted},
        {"animated, behind other chunks", "idle.png",
         png_declaring(2048, 2048,
                       {{"tEXt", "Title"}, {"sRGB", std::string(1, '\0')}, {"acTL", animation_control(17)}}),
         PictureTooLarge},
        {"animated twice, the larger counts", "idle.png",
         png_declaring(2048, 2048, {{"acTL", animation_control(17)}, {"acTL", animation_control(1)}}), PictureTooLarge},
        {"frames declared after the data", "idle.png", frames_after_data, Accepted},
        {"walk cut in the frame count", "idle.png", animated.substr(0, 33 + 8 + 3), Accepted},
        {"walk cut after the frame count", "idle.png", animated.substr(0, 33 + 8 + 4), PictureTooLarge},
        {"walk cut in a chunk's head", "idle.png", png_declaring(2048, 2048).substr(0, 33 + 5), Accepted},
        {"walk past the end on a chunk's length", "idle.png", endless_chunk, Accepted},
        {"valid speech", "idle.jsonl", "{\"text\":\"你好\",\"weight\":1}\n", Accepted},
        {"empty speech", "idle.jsonl", "", Refused},
        {"bad speech", "idle.jsonl", "{\"text\":\"你好\"}\n", Refused},
        {"other extension", "idle.txt", png, Refused},
        {"unsafe name", "../idle.png", png, Refused},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(judge_resource_bytes(row.file_name, row.content), row.verdict);
        // Both Refused and PictureTooLarge have to come out as false here.
        EXPECT_EQ(verify_resource_bytes(row.file_name, row.content), row.verdict == Accepted);
    }
    EXPECT_EQ(picture_too_large_text("idle.png"), "桌宠图片尺寸超过上限：idle.png");
}

TEST(VerifyResourceFile, ReadsOnlyRegularFilesInTheDirectory) {
    store::testing::TempDir dir;
    // A small, acceptable picture, so the refusals below come from the path or the kind of file
    // and not from the content.
    const std::string png = testing::png_declaring(1, 1);
    store::testing::write_file(dir.path() / "idle.png", png);
    store::testing::write_file(dir.path() / "outside" / "walk.png", png);
    // A directory with a valid PNG name: the name check alone would let it through.
    std::filesystem::create_directory(dir.path() / "sleep.png");
    std::filesystem::create_symlink(dir.path() / "outside" / "walk.png", dir.path() / "walk.png");

    const auto folder = webshell::Directory::open(dir.path()).value();
    // This folder lies inside the first one, so "../idle.png" seen from it leads to a real, good
    // file; the last expectation fails on the name, not on a missing file.
    const auto outside = webshell::Directory::open(dir.path() / "outside").value();
    EXPECT_TRUE(verify_resource_file(folder, {"idle.png", "https://x/idle.png"}));
    EXPECT_FALSE(verify_resource_file(folder, {"missing.png", "https://x/missing.png"}));
    EXPECT_FALSE(verify_resource_file(folder, {"sleep.png", "https://x/sleep.png"}));
    // A link is not a pack file, even when it leads to a good one.
    EXPECT_FALSE(verify_resource_file(folder, {"walk.png", "https://x/walk.png"}));
    EXPECT_FALSE(verify_resource_file(outside, {"../idle.png", "https://x/idle.png"}));
}

}  // namespace
}  // namespace petpacks
