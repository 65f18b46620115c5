// Real pet packs for tests and the benchmark: RGBA PNG sprite strips made with zlib,
// speech-line files, the manifest and the claim envelope a pet service sends. No
// server: pack_fixture.hpp serves them from the fake service.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "petpacks/petpacks.hpp"
#include "records/records.hpp"

namespace petpacks::testing {

namespace png_detail {

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// The signature and the header of an 8-bit RGBA picture without interlace.
inline std::string signature_and_header(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    put_chunk(png, "IHDR", header);
    return png;
}

}  // namespace png_detail

// A horizontal strip of `frames` frames of width x height RGBA pixels. A noisy
// picture (seeded) compresses badly, so the file size follows the pixel count.
inline std::string png_strip(std::uint32_t frames, std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                             bool noisy = false) {
    const std::uint32_t strip_width = frames * width;
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 4 * strip_width));
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        for (std::uint32_t x = 0; x < strip_width; ++x) {
            if (noisy) {
                for (int c = 0; c < 4; ++c) {
                    state = state * 1664525u + 1013904223u;
                    raw.push_back(static_cast<char>(state >> 24));
                }
            } else {
                raw.push_back(static_cast<char>((x * 7 + seed) & 0xFF));
                raw.push_back(static_cast<char>((y * 5) & 0xFF));
                raw.push_back(static_cast<char>((x / width * 40) & 0xFF));
                raw.push_back(static_cast<char>(0xFF));
            }
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), noisy ? 1 : 6);
    packed.resize(packed_size);

    std::string png = png_detail::signature_and_header(strip_width, height);
    png_detail::put_chunk(png, "IDAT", packed);
    png_detail::put_chunk(png, "IEND", "");
    return png;
}

struct PngChunk {
    const char* type;
    std::string data;
};

// A PNG whose header declares width x height pixels and that holds none, only the given
// chunks after its header: what a picture's size is judged by, without the memory to
// make one that large.
inline std::string png_declaring(std::uint32_t width, std::uint32_t height, const std::vector<PngChunk>& chunks = {}) {
    std::string png = png_detail::signature_and_header(width, height);
    for (const auto& chunk : chunks) png_detail::put_chunk(png, chunk.type, chunk.data);
    png_detail::put_chunk(png, "IEND", "");
    return png;
}

// The data of an animated PNG's acTL chunk: the number of frames, played forever.
inline std::string animation_control(std::uint32_t frames) {
    std::string data;
    png_detail::put_u32(data, frames);
    png_detail::put_u32(data, 0);
    return data;
}

inline std::string speech_file(const std::string& action) {
    return "{\"text\":\"" + action + " 你好\",\"weight\":2}\r\n\n{\"text\":\"  摸摸我  \",\"weight\":0.5}\n";
}

struct PackFile {
    std::string path;
    std::string content;
};

struct Pack {
    std::string pet_key = "cat-01";
    nlohmann::json resource_version = "v1";
    nlohmann::json manifest;
    std::vector<PackFile> files;  // in download-list order
};

struct PackOptions {
    std::size_t file_count = 5;
    std::uint32_t frames = 4;
    std::uint32_t frame_width = 16;
    std::uint32_t frame_height = 16;
    bool noisy = false;
    std::uint32_t seed = 1;
};

// Actions act00, act01, ... each with a sprite strip (every second one named by its
// digest); every third action also has a speech file, until file_count files exist.
inline Pack make_pack(const PackOptions& options = {}) {
    Pack pack;
    nlohmann::json actions = nlohmann::json::object();
    for (std::size_t index = 0; pack.files.size() < options.file_count; ++index) {
        const std::string name = (index < 10 ? "act0" : "act") + std::to_string(index);
        std::string sprite = png_strip(options.frames, options.frame_width, options.frame_height,
                                       options.seed * 1000 + static_cast<std::uint32_t>(index), options.noisy);
        const std::string sprite_name =
            index % 2 == 0 ? name + "_strip_md5_" + digest_text(sprite) + ".png" : name + ".png";
        nlohmann::json action = {{"file", sprite_name},
                                 {"frameCount", static_cast<std::uint64_t>(options.frames)},
                                 {"frameWidth", static_cast<std::uint64_t>(options.frame_width)},
                                 {"frameHeight", static_cast<std::uint64_t>(options.frame_height)},
                                 {"frameDurationMs", std::uint64_t{100}},
                                 {"loop", index % 2 == 0}};
        pack.files.push_back({sprite_name, std::move(sprite)});
        if (index % 3 == 0 && pack.files.size() < options.file_count) {
            const std::string speech_name = name + ".jsonl";
            action["speechFile"] = speech_name;
            action["speechTriggerProbability"] = 0.5;
            action["speechCooldownMs"] = std::uint64_t{3000};
            pack.files.push_back({speech_name, speech_file(name)});
        }
        actions[name] = std::move(action);
    }
    pack.manifest = {{"format", "zanther-pet-sprite-multi-v1"},
                     {"assetVersion", std::uint64_t{4}},
                     {"defaultAction", "act00"},
                     {"actions", std::move(actions)},
                     {"scale", 1.0}};
    return pack;
}

inline std::string file_route(const std::string& name, const std::string& prefix = "/files/") { return prefix + name; }

// The payload as the service sends it: files under `origin` + `prefix`.
inline records::ClaimPayload payload_of(const Pack& pack, const std::string& origin,
                                        const std::string& prefix = "/files/") {
    records::ClaimPayload payload;
    payload.pet_key = pack.pet_key;
    payload.resource_version = pack.resource_version;
    payload.manifest = pack.manifest;
    for (const auto& file : pack.files) payload.files.push_back({file.path, origin + file_route(file.path, prefix)});
    return payload;
}

inline std::string envelope_of(const Pack& pack, const std::string& origin, const std::string& prefix = "/files/") {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : pack.files) {
        files.push_back({{"path", file.path}, {"url", origin + file_route(file.path, prefix)}});
    }
    return records::write_json({{"code", std::uint64_t{200}},
                                {"message", ""},
                                {"data",
                                 {{"petKey", pack.pet_key},
                                  {"resourceVersion", pack.resource_version},
                                  {"manifest", pack.manifest},
                                  {"files", files}}}});
}

inline constexpr const char* CLAIM_PATH = "/api/front/pet/claim";

}  // namespace petpacks::testing
