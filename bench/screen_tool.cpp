// Screen helpers of the benchmark (not a test), on the display it runs on:
//   strip FILE FRAMES SIZE    writes a sprite strip of FRAMES square frames of SIZE pixels:
//                             each frame the marker colour with a bar whose place moves
//                             from frame to frame, so that every frame change repaints.
//   watch FILE LIMIT_SECONDS  waits until the screen shows no marker colour, writes
//                             "watching" to FILE, then writes "<CLOCK_MONOTONIC ns>" of
//                             the first screen grab that shows the marker colour over at
//                             least half of the smallest figure box, and ends.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Magenta: no picture of the page and no part of an empty screen has it.
constexpr guint32 MARKER_RGBA = 0xff00ffff;
constexpr guint32 BAR_RGBA = 0x20a040ff;
constexpr guchar MARKER_R = 0xff, MARKER_G = 0x00, MARKER_B = 0xff;
// Half of a 112 x 112 CSS pixel figure; the grab is sampled on every other pixel of both axes.
constexpr long PAINTED_PIXELS = 112 * 112 / 2;
constexpr int SAMPLE_STEP = 2;
constexpr auto GRAB_PAUSE = std::chrono::milliseconds(4);

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int make_strip(const char* file, int frames, int size) {
    if (frames < 1 || size < 8) return 2;
    GdkPixbuf* strip = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, frames * size, size);
    if (!strip) return 1;
    gdk_pixbuf_fill(strip, MARKER_RGBA);
    const int bar = size / 8;
    for (int i = 0; i < frames; ++i) {
        const int x = i * size + (i * (size - bar)) / std::max(frames - 1, 1);
        GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(strip, x, 0, bar, size);
        gdk_pixbuf_fill(part, BAR_RGBA);
        g_object_unref(part);
    }
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(strip, file, "png", &error, nullptr);
    g_object_unref(strip);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, error ? error->message : "?");
        if (error) g_error_free(error);
        return 1;
    }
    return 0;
}

// Marker pixels in one grab of the whole screen, sampled.
long marker_pixels(GdkWindow* root, int width, int height) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (!shot) return 0;
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    long count = 0;
    for (int y = 0; y < height; y += SAMPLE_STEP) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; x += SAMPLE_STEP) {
            const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            if (p[0] == MARKER_R && p[1] == MARKER_G && p[2] == MARKER_B) ++count;
        }
    }
    g_object_unref(shot);
    return count * SAMPLE_STEP * SAMPLE_STEP;
}

void write_line(const char* file, const std::string& line) {
    if (FILE* out = std::fopen(file, "w")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

int watch(const char* file, int limit_seconds) {
    GdkWindow* root = gdk_get_default_root_window();
    const int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
    const long long end = monotonic_ns() + static_cast<long long>(limit_seconds) * 1000000000LL;
    while (marker_pixels(root, width, height) >= PAINTED_PIXELS) {
        if (monotonic_ns() > end) return 1;
        std::this_thread::sleep_for(GRAB_PAUSE);
    }
    write_line(file, "watching");
    while (monotonic_ns() < end) {
        const long count = marker_pixels(root, width, height);
        const long long at = monotonic_ns();
        if (count >= PAINTED_PIXELS) {
            write_line(file, std::to_string(at));
            return 0;
        }
        std::this_thread::sleep_for(GRAB_PAUSE);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "strip" && argc == 5) return make_strip(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "watch" && argc == 4) {
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "cannot open the display\n");
            return 1;
        }
        return watch(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: %s strip FILE FRAMES SIZE | watch FILE LIMIT_SECONDS\n", argv[0]);
    return 2;
}
