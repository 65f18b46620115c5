// Build step: compresses the page's build output with Brotli, computes the script's
// policy hash, decodes the window icon and writes the sources that compile them in.
//   nimb_embed_tool <dist/client> <icon-32.png> <output directory>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "nimb_embed_tool: " << why << '\n';
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::exists(path, ec) && read_file(path) == text) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + path.string());
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        fail("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr)) fail("sha256 failed");
    std::string b64(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

// The markup may load scripts by src only: an inline script would need a hash of its own.
void check_markup(const std::string& html) {
    std::size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        const auto close = html.find('>', at);
        if (close == std::string::npos) fail("index.html: unterminated script tag");
        const std::string tag = html.substr(at, close - at);
        const auto end = html.find("</script>", close);
        if (tag.find("src=") == std::string::npos || end == std::string::npos ||
            html.find_first_not_of(" \t\r\n", close + 1) != end) {
            fail("index.html holds an inline script");
        }
        at = end;
    }
    if (html.find("<style") != std::string::npos || html.find(" style=") != std::string::npos) {
        fail("index.html holds an inline style");
    }
}

std::vector<unsigned char> decode_icon(const fs::path& path, unsigned& size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) fail("cannot read icon " + path.string());
    image.format = PNG_FORMAT_RGBA;
    if (image.width != image.height) fail("the window icon must be square");
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) fail("cannot decode icon");
    size = image.width;
    return pixels;
}

std::string c_array(const std::vector<unsigned char>& bytes) {
    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%u,", bytes[i]);
        out += buf;
        if (i % 32 == 31) out += '\n';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: nimb_embed_tool <dist/client> <icon.png> <output directory>");
    const fs::path dist = argv[1];
    const fs::path icon = argv[2];
    const fs::path out = argv[3];
    fs::create_directories(out);

    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        files.emplace_back("/" + fs::relative(entry.path(), dist).generic_string(), entry.path());
    }
    std::sort(files.begin(), files.end());

    int scripts = 0, styles = 0;
    std::string hash;
    bool have_index = false;
    for (const auto& [key, path] : files) {
        if (key == "/index.html") {
            have_index = true;
            check_markup(read_file(path));
        }
        if (key.starts_with("/assets/") && key.ends_with(".js")) {
            ++scripts;
            hash = script_hash(read_file(path));
        }
        if (key.starts_with("/assets/") && key.ends_with(".css")) ++styles;
    }
    if (!have_index) fail("the page build has no index.html");
    if (scripts != 1 || styles != 1)
        fail("the page build must hold exactly one script and one style sheet under /assets/");

    std::ostringstream asm_text, table;
    asm_text << "    .section .rodata\n";
    table << "// Generated by nimb_embed_tool; do not edit.\n#include \"context/embedded.hpp\"\n\n"
          << "extern \"C\" {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path blob = out / ("file" + std::to_string(i) + ".br");
        const std::string compressed = brotli(read_file(files[i].second));
        write_if_changed(blob, compressed);
        // The build tool does not see into .incbin: naming the content here makes a
        // changed blob a changed assembly source.
        asm_text << "    # " << files[i].first << " " << script_hash(compressed) << "\n";
        asm_text << "    .balign 16\n    .global nimb_file" << i << "\nnimb_file" << i << ":\n    .incbin \""
                 << fs::absolute(blob).string() << "\"\n    .global nimb_file" << i << "_end\nnimb_file" << i
                 << "_end:\n";
        table << "extern const unsigned char nimb_file" << i << "[];\nextern const unsigned char nimb_file" << i
              << "_end[];\n";
    }
    // The stack note exists only in ELF objects; a Windows object has no such section.
    asm_text << "#if defined(__ELF__)\n    .section .note.GNU-stack,\"\",@progbits\n#endif\n";
    table << "}\n\nnamespace context {\nnamespace {\n\nconst webshell::EmbeddedFile FILES[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        table << "    {\"" << files[i].first << "\", {nimb_file" << i << ", static_cast<std::size_t>(nimb_file" << i
              << "_end - nimb_file" << i << ")}, " << fs::file_size(files[i].second) << "},\n";
    }
    unsigned icon_size = 0;
    const auto icon_pixels = decode_icon(icon, icon_size);
    table << "};\n\nconst unsigned char ICON[] = {\n"
          << c_array(icon_pixels) << "};\n\n}  // namespace\n\n"
          << "webshell::EmbeddedAssets embedded_assets() { return {FILES, \"" << hash << "\"}; }\n\n"
          << "std::span<const unsigned char> window_icon_rgba() { return ICON; }\n\n"
          << "unsigned window_icon_size() { return " << icon_size << "; }\n\n}  // namespace context\n";
    write_if_changed(out / "embedded_files.S", asm_text.str());
    write_if_changed(out / "embedded_files.cpp", table.str());
    return 0;
}
