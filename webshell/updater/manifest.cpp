// The update manifest: its strict reader, the choice of the platform entry and the
// placeholders of the endpoint.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

using nlohmann::json;

// Turns the body of an update response into a Manifest, picks the installer entry for a target and
// fills the placeholders of the endpoint. read_manifest first has parse_document vet the raw text,
// then reads field by field and stops at the first fault, so the order of the reads decides which
// error is reported. choose_installer builds on its guarantee that a manifest without platforms
// carries both url and signature. Faults are returned as text; DocumentFault is thrown and caught
// within parse_document.
constexpr int MAX_NESTING = 128;
constexpr std::string_view BUNDLE_UNKNOWN = "unknown";

// Stops the parser at the first fault that the JSON grammar itself allows.
struct DocumentFault {
    // Becomes the whole error message, without the decoding prefix that faults found by the
    // library get.
    std::string text;
};

// nlohmann's texts begin with "[json.exception.parse_error.101] "; the rest is what matters.
std::string parser_text(const json::exception& e) {
    std::string_view what = e.what();
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    return std::string(what);
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view BODY_NOT_JSON = "error decoding response body: ";

// "at line L, column C" of the byte at `offset`, counted from 1 as the parser counts them.
std::string position_of(std::string_view body, std::size_t offset) {
    const std::string_view before = body.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
    return "at line " + std::to_string(line) + ", column " + std::to_string(column);
}

Result<json> parse_document(std::string_view body) {
    // The library skips a byte-order mark silently; JSON has none.
    if (body.starts_with(BYTE_ORDER_MARK)) {
        return std::unexpected(std::string(BODY_NOT_JSON) + "byte-order mark before the value " + position_of(body, 0));
    }
    // The library's lexer reads a NUL byte as the end of the input, which would let
    // anything after it through; no well-formed document holds one.
    if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(std::string(BODY_NOT_JSON) + "unexpected NUL byte " + position_of(body, nul));
    }
    // One set of seen keys for each open object, innermost last. Arrays add none, so a key belongs
    // to the set at the back, and sibling objects may use the same key.
    std::vector<std::set<std::string>> open_objects;
    const json::parser_callback_t on_event = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The outermost value starts at depth 0, so 128 levels pass and the 129th is
                // refused during parsing, before the document can grow deeper.
                if (depth >= MAX_NESTING) {
                    throw DocumentFault{"the document is nested deeper than " + std::to_string(MAX_NESTING) +
                                        " levels"};
                }
                if (event == json::parse_event_t::object_start) open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end: open_objects.pop_back(); break;
            case json::parse_event_t::key:
                // Left alone, the library would keep one value for a repeated key and report
                // nothing; insert gives false in `second` for the repeat.
                if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                    throw DocumentFault{"duplicate field `" + parsed.get<std::string>() + "`"};
                }
                break;
            default: break;
        }
        // Returning true keeps the value; false would drop it from the document.
        return true;
    };
    try {
        return json::parse(body.begin(), body.end(), on_event);
    } catch (const DocumentFault& fault) {
        return std::unexpected(fault.text);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(BODY_NOT_JSON) + parser_text(e));
    }
}

std::string wrong_type(std::string_view field, const json& value, std::string_view expected) {
    return "invalid type for `" + std::string(field) + "`: " + value.type_name() + ", expected " +
           std::string(expected);
}

// An optional text field: absent and null give nothing.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view key, std::string_view field) {
    // The outer Result carries a fault and the inner optional an absent field, so callers test the
    // Result before looking at the text.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(wrong_type(field, *it, "a string"));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<std::optional<std::string>> optional_url(const json& object, std::string_view key, std::string_view field) {
    auto text = optional_text(object, key, field);
    // Passes on both a fault and an absent field, so the double dereference below has a text to
    // read.
    if (!text || !*text) return text;
    auto url = parse_url(**text);
    if (!url) return std::unexpected("invalid value for `" + std::string(field) + "`: " + url.error());
    return std::optional<std::string>{std::move(*url)};
}

Result<InstallerRef> read_platform_entry(const std::string& key, const json& entry) {
    const std::string field = "platforms." + key;
    if (!entry.is_object()) return std::unexpected(wrong_type(field, entry, "an object"));
    auto url = optional_url(entry, "url", field + ".url");
    if (!url) return std::unexpected(std::move(url.error()));
    auto signature = optional_text(entry, "signature", field + ".signature");
    if (!signature) return std::unexpected(std::move(signature.error()));
    // Both fields are read before either is reported missing, so a wrong type in `signature` is
    // reported ahead of an absent `url`.
    if (!*url) return std::unexpected("missing field `url` in `" + field + "`");
    if (!*signature) return std::unexpected("missing field `signature` in `" + field + "`");
    return InstallerRef{std::move(**url), std::move(**signature)};
}

Result<Version> read_version(const json& root) {
    // parse_document can't catch this repeat, since the two keys differ. contains is also true for
    // null, so a null `version` is reported as a wrong type and not as missing.
    const bool has_version = root.contains("version");
    const bool has_name = root.contains("name");
    // "name" is another spelling of the same field.
    if (has_version && has_name) return std::unexpected(std::string("duplicate field `version`"));
    if (!has_version && !has_name) return std::unexpected(std::string("missing field `version`"));
    const json& value = root.at(has_version ? "version" : "name");
    if (!value.is_string()) return std::unexpected(wrong_type("version", value, "a string"));
    return parse_version(value.get<std::string>());
}

constexpr std::string_view URL_NOT_SET = "the `url` field was not set on the updater response";
constexpr std::string_view SIGNATURE_NOT_SET = "the `signature` field was not set on the updater response";

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
    auto document = parse_document(body);
    if (!document) return std::unexpected(std::move(document.error()));
    const json& root = *document;
    if (!root.is_object()) {
        return std::unexpected("invalid type: " + std::string(root.type_name()) +
                               ", expected an update manifest object");
    }

    Manifest m;
    auto version = read_version(root);
    if (!version) return std::unexpected(std::move(version.error()));
    m.version = std::move(*version);

    auto notes = optional_text(root, "notes", "notes");
    if (!notes) return std::unexpected(std::move(notes.error()));
    m.notes = std::move(*notes);

    auto pub_date = optional_text(root, "pub_date", "pub_date");
    if (!pub_date) return std::unexpected(std::move(pub_date.error()));
    if (*pub_date) {
        auto date = parse_rfc3339(**pub_date);
        if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
        m.pub_date = *date;
    }

    if (const auto it = root.find("platforms"); it != root.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(wrong_type("platforms", *it, "an object"));
        // Set even for an empty object, which counts as having platforms: the top-level pair isn't
        // required then, and choose_installer finds no entry.
        m.platforms.emplace();
        for (const auto& [key, entry] : it->items()) {
            // Entries for other platforms are checked too, so one bad entry rejects the whole
            // manifest. Repeated keys were refused during parsing, so emplace drops nothing.
            auto ref = read_platform_entry(key, entry);
            if (!ref) return std::unexpected(std::move(ref.error()));
            m.platforms->emplace(key, std::move(*ref));
        }
    }

    // The top-level pair is read even when platforms is present. A wrong type here is still an
    // error, although choose_installer then ignores the pair.
    auto url = optional_url(root, "url", "url");
    if (!url) return std::unexpected(std::move(url.error()));
    m.url = std::move(*url);
    auto signature = optional_text(root, "signature", "signature");
    if (!signature) return std::unexpected(std::move(signature.error()));
    m.signature = std::move(*signature);

    if (!m.platforms) {
        if (!m.url) return std::unexpected(std::string(URL_NOT_SET));
        if (!m.signature) return std::unexpected(std::string(SIGNATURE_NOT_SET));
    }
    return m;
}

std::vector<std::string> platform_candidates(const Target& target) {
    const std::string base = std::string(target.os) + "-" + std::string(target.arch);
    // The more specific key comes first, because choose_installer takes the first match. For
    // linux, x86_64 and deb the list is `linux-x86_64-deb`, `linux-x86_64`; an unknown bundle type
    // leaves just the second.
    if (target.bundle_type == BUNDLE_UNKNOWN) return {base};
    return {base + "-" + std::string(target.bundle_type), base};
}

Result<InstallerRef> choose_installer(const Manifest& manifest, const Target& target) {
    const auto candidates = platform_candidates(target);
    for (const auto& key : candidates) {
        if (!manifest.platforms) {
            // The top-level pair serves every candidate.
            if (manifest.url && manifest.signature) return InstallerRef{*manifest.url, *manifest.signature};
            continue;
        }
        if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    }
    std::string list = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    }
    list += "]";
    return std::unexpected("None of the fallback platforms `" + list +
                           "` were found in the response `platforms` object");
}

namespace {

// Control characters, DEL, "+" and every non-ASCII byte are percent-encoded.
std::string encode_version(std::string_view text) {
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed; without the cast a non-ASCII byte could be negative, and the shift
        // would give an index outside HEX.
        const auto c = static_cast<unsigned char>(ch);
        // `1.2.0+5` becomes `1.2.0%2B5`; a bare plus in a query is commonly read as a space.
        if (c < 0x20 || c >= 0x7F || c == '+') {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted value, so a value containing the placeholder isn't
    // expanded again and the loop ends.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string fill_placeholders(std::string_view endpoint, std::string_view current_version, const Target& target) {
    // `{{target}}` receives the operating system alone, as the architecture has its own
    // placeholder. The version is encoded; the other three values go in as they are.
    const std::pair<std::string_view, std::string> values[] = {
        {"current_version", encode_version(current_version)},
        {"target", std::string(target.os)},
        {"arch", std::string(target.arch)},
        {"bundle_type", std::string(target.bundle_type)},
    };
    std::string url(endpoint);
    for (const auto& [name, value] : values) {
        // The braces may already be percent-encoded in the endpoint, as in `%7B%7Barch%7D%7D`, so
        // both spellings are replaced. The encoded one is matched in upper case.
        replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(url, "{{" + std::string(name) + "}}", value);
    }
    return url;
}

}  // namespace webshell::updater
