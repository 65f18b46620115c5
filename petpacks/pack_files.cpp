#include <algorithm>
#include <array>
#include <cstdint>

#include "petpacks/detail/limits.hpp"
#include "petpacks/detail/md5.hpp"
#include "petpacks/detail/pack_files.hpp"
#include "petpacks/petpacks.hpp"
#include "petpacks/speech_lines.hpp"
#include "records/text.hpp"
#include "webshell/files.hpp"

namespace petpacks {
namespace {

constexpr std::size_t MAX_NAME_BYTES = 255;
constexpr std::string_view PNG_EXTENSION = "png";
constexpr std::string_view SPEECH_EXTENSION = "jsonl";
constexpr std::string_view DIGEST_MARKER = "_strip_md5_";
constexpr std::string_view DIGEST_ENDING = ".png";
constexpr std::size_t DIGEST_CHARS = 32;
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
// The chunk that must follow the signature: its length, type and the 13 bytes of data
// that begin with the width and the height (RFC 2083, 4.1.1).
constexpr std::uint32_t IHDR_LENGTH = 13;
constexpr std::string_view IHDR_TYPE = "IHDR";
constexpr std::size_t CHUNK_HEAD = 8;  // length and type
constexpr std::size_t CHUNK_CRC = 4;
constexpr std::string_view IDAT_TYPE = "IDAT";
// The animation's control chunk: its data begins with the number of frames (APNG 1.0).
constexpr std::string_view ACTL_TYPE = "acTL";
constexpr std::string_view PICTURE_TOO_LARGE = "桌宠图片尺寸超过上限";

std::uint32_t read_u32_big_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (const char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A NUL would cut the name short in the platform's file calls and other control
// characters are never part of a pack's file names, so both are refused with bad UTF-8.
bool has_only_printable_utf8(std::string_view name) {
    return records::is_valid_utf8(name) && !records::has_control_char(name);
}

// Names that Windows reads as a device whatever extension follows ("CON.png" is the
// console), compared without regard to case.
constexpr std::array<std::string_view, 22> RESERVED_DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

}  // namespace

bool is_safe_file_name(std::string_view name, std::string_view extension) {
    if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    if (!has_only_printable_utf8(name)) return false;
    if (name == "." || name == "..") return false;
    // A drive designation would make the name a path of two components on Windows.
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
    // A colon anywhere else names an alternate data stream of another file on Windows.
    if (name.find(':') != std::string_view::npos) return false;
    if (detail::is_reserved_device_name(name)) return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return records::ascii_equal_ignoring_case(name.substr(dot + 1), extension);
}

std::optional<std::string> strip_md5_of_file_name(std::string_view name) {
    if (!name.ends_with(DIGEST_ENDING)) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - DIGEST_ENDING.size());
    const std::size_t marker = stem.rfind(DIGEST_MARKER);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::string_view digest = stem.substr(marker + DIGEST_MARKER.size());
    if (digest.size() != DIGEST_CHARS) return std::nullopt;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return std::string(digest);
}

bool is_valid_png_file_name(std::string_view name) {
    if (!is_safe_file_name(name, PNG_EXTENSION)) return false;
    if (name.find(DIGEST_MARKER) != std::string_view::npos) return strip_md5_of_file_name(name).has_value();
    return true;
}

std::string digest_text(std::string_view content) {
    // MD5 is fixed by the pack format; it proves integrity of a download, not authenticity.
    const auto digest = detail::md5_digest(content);
    if (!digest) return {};
    std::string text;
    text.reserve(digest->size() * 2);
    static constexpr std::string_view HEX = "0123456789abcdef";
    for (const unsigned char byte : *digest) {
        text.push_back(HEX[byte >> 4]);
        text.push_back(HEX[byte & 0x0F]);
    }
    return text;
}

ContentVerdict judge_resource_bytes(std::string_view name, std::string_view content) {
    if (is_valid_png_file_name(name)) {
        if (!content.starts_with(PNG_SIGNATURE)) return ContentVerdict::Refused;
        // The digest first: a body changed on its way is fetched again, whatever it declares.
        if (const auto expected = strip_md5_of_file_name(name); expected && digest_text(content) != *expected) {
            return ContentVerdict::Refused;
        }
        // Without a header no decoder takes the picture, and a side of 0 keeps no pixels:
        // neither costs anything to show.
        const auto size = detail::png_picture_size(content);
        if (!size) return ContentVerdict::Accepted;
        const std::uint64_t canvas = std::uint64_t{size->width} * size->height;
        const bool too_large = size->width > MAX_PICTURE_SIDE || size->height > MAX_PICTURE_SIDE ||
                               canvas > MAX_PICTURE_PIXELS ||
                               (canvas != 0 && size->frames > MAX_PICTURE_PIXELS / canvas);
        return too_large ? ContentVerdict::PictureTooLarge : ContentVerdict::Accepted;
    }
    if (is_safe_file_name(name, SPEECH_EXTENSION)) {
        return parse_speech_lines(content) ? ContentVerdict::Accepted : ContentVerdict::Refused;
    }
    return ContentVerdict::Refused;
}

bool verify_resource_bytes(std::string_view name, std::string_view content) {
    return judge_resource_bytes(name, content) == ContentVerdict::Accepted;
}

std::string picture_too_large_text(std::string_view name) { return records::with_cause(PICTURE_TOO_LARGE, name); }

bool verify_resource_file(const webshell::Directory& directory, const records::ClaimFile& file) {
    // A name that cannot pass is refused before it names an entry.
    if (!detail::is_pack_file_name(file.path)) return false;
    auto content = directory.read_regular_file(file.path, detail::pack_file_size_limit(file.path));
    return content && verify_resource_bytes(file.path, *content);
}

namespace detail {

std::optional<PictureSize> png_picture_size(std::string_view content) {
    if (!content.starts_with(PNG_SIGNATURE)) return std::nullopt;
    const std::string_view chunks = content.substr(PNG_SIGNATURE.size());
    if (chunks.size() < CHUNK_HEAD + IHDR_LENGTH || read_u32_big_endian(chunks) != IHDR_LENGTH ||
        chunks.substr(4, 4) != IHDR_TYPE) {
        return std::nullopt;
    }
    PictureSize size{read_u32_big_endian(chunks.substr(CHUNK_HEAD)), read_u32_big_endian(chunks.substr(CHUNK_HEAD + 4)),
                     1};
    // An animated PNG declares its frames before its first image data, and a decoder
    // keeps every one of them at the canvas's size. Only the chunks' heads are read; a
    // length that points past the content ends the walk.
    std::size_t at = CHUNK_HEAD + IHDR_LENGTH + CHUNK_CRC;
    while (at <= chunks.size() && chunks.size() - at >= CHUNK_HEAD) {
        const std::uint32_t length = read_u32_big_endian(chunks.substr(at));
        const std::string_view type = chunks.substr(at + 4, 4);
        if (type == IDAT_TYPE) break;
        const std::string_view data = chunks.substr(at + CHUNK_HEAD);
        if (type == ACTL_TYPE && length >= 4 && data.size() >= 4) {
            size.frames = std::max(size.frames, read_u32_big_endian(data));
        }
        if (data.size() < std::uint64_t{length} + CHUNK_CRC) break;
        at += CHUNK_HEAD + length + CHUNK_CRC;
    }
    return size;
}

bool is_reserved_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    // Windows drops trailing spaces before it compares ("CON .png" is the console too).
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const std::string_view reserved : RESERVED_DEVICE_NAMES) {
        if (records::ascii_equal_ignoring_case(base, reserved)) return true;
    }
    return false;
}

std::size_t pack_file_size_limit(std::string_view name) {
    return is_safe_file_name(name, SPEECH_EXTENSION) ? MAX_SPEECH_FILE_BYTES : MAX_SPRITE_FILE_BYTES;
}

bool is_pack_file_name(std::string_view name) {
    return is_valid_png_file_name(name) || is_safe_file_name(name, SPEECH_EXTENSION);
}

}  // namespace detail
}  // namespace petpacks
