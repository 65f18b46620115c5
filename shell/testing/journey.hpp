// What the journeys need beside Program: the real pointer through xdotool, keys through
// WebDriver, waits on the page's state, screenshots of the display and their regions,
// and a loopback server whose answers wait at a gate until the test opens it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/testing/program.hpp"
#include "test_support/loopback_server.hpp"
#include "test_support/wait.hpp"

namespace shell::testing {

// Waits on conditions only a hang leaves unmet.
inline constexpr std::chrono::seconds JOURNEY_TIMEOUT{30};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    [[nodiscard]] int cx() const { return x + width / 2; }
    [[nodiscard]] int cy() const { return y + height / 2; }
};

// The JavaScript expression of the first element matching css whose text contains text.
inline std::string element_expr(const std::string& css, const std::string& text = "") {
    return "[...document.querySelectorAll(" + json(css).dump() + ")].find(e => e.textContent.includes(" +
           json(text).dump() + "))";
}

// Whether the X window takes pointer input (the shell empties its input shape for click-through).
// A window that went away in between counts as not taking input.
inline bool takes_input(const std::string& window_id) {
    static int errors = 0;
    XSetErrorHandler([](Display*, XErrorEvent*) {
        ++errors;
        return 0;
    });
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const int before = errors;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, std::stoul(window_id), ShapeInput, &count, &ordering);
    XSync(display, False);
    if (rects != nullptr) XFree(rects);
    XCloseDisplay(display);
    return errors == before && count > 0;
}

// Brightness (mean and standard deviation) and mean saturation, 0..1, of a region of a picture.
struct RegionStats {
    double mean = 0, deviation = 0, saturation = 0;
};
inline RegionStats region_stats(const fs::path& picture, const Rect& r) {
    const std::string crop = "convert '" + picture.string() + "' -crop " + std::to_string(r.width) + "x" +
                             std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                             " +repage ";
    RegionStats stats;
    std::istringstream(sh(crop + "-colorspace Gray -format '%[fx:mean] %[fx:standard_deviation]' info:")) >>
        stats.mean >> stats.deviation;
    std::istringstream(sh(crop + "-colorspace HSL -channel G -separate +channel -format '%[fx:mean]' info:")) >>
        stats.saturation;
    return stats;
}

// A program on the display and the user in front of it.
class Journey {
public:
    Journey(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env, std::string name)
        : m_program(std::move(args), std::move(env)), m_name(std::move(name)) {
        m_program.wait_for_page();
        // Every label the pet's sprite shows, so that short actions are seen however fast they pass.
        m_program.execute(R"(
            window.__journeySeen = [];
            const note = () => document.querySelectorAll('.action-sprite').forEach(e => {
                const label = e.getAttribute('aria-label');
                if (window.__journeySeen[window.__journeySeen.length - 1] !== label) window.__journeySeen.push(label);
            });
            new MutationObserver(note).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label']});
            note();
            window.__journeyPointer = [];
            for (const type of ['pointerdown', 'pointerup'])
                document.addEventListener(type, e => window.__journeyPointer.push(
                    type + ' ' + e.button + ' ' + Math.round(performance.now()) + ' ' + (e.target.className || e.target.tagName)), true);
        )");
    }

    Program& program() { return m_program; }
    json js(const std::string& script) { return m_program.execute(script); }

    // Waits until the script returns true; false once the time-out passed.
    bool wait_until(const std::string& script, std::chrono::seconds limit = JOURNEY_TIMEOUT) {
        return test_support::wait_until([&] { return js(script) == true; }, limit);
    }
    bool wait_for(const std::string& css, const std::string& text = "") {
        return wait_until("return !!" + element_expr(css, text));
    }
    // Waits until the sprite has shown a label containing text since the journey began.
    bool wait_seen(const std::string& text) {
        return wait_until("return window.__journeySeen.some(l => l && l.includes(" + json(text).dump() + "))");
    }
    void forget_seen() { js("window.__journeySeen = []; window.__journeyPointer = []; return true"); }
    // What the page saw, for the message of a failed step.
    std::string seen() { return js("return JSON.stringify([window.__journeySeen, window.__journeyPointer])").dump(); }

    // The element's box on the screen (the page's CSS pixels are X pixels at scale 1).
    Rect screen_rect(const std::string& css, const std::string& text = "") {
        const json r =
            js("const e = " + element_expr(css, text) +
               "; if (!e) return null; const b = e.getBoundingClientRect();"
               " return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)];");
        if (!r.is_array()) throw std::runtime_error("no element " + css + " " + text);
        const Geometry g = m_program.geometry();
        return {g.x + r[0].get<int>(), g.y + r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
    }

    // Puts the real pointer on the element and waits until the window takes the pointer
    // there. The element may still be moving (the window changes size and place with the
    // page's mode), so the pointer follows it until the page finds the element under it.
    void point_at(const std::string& css, const std::string& text = "") {
        const std::string under =
            "const done = arguments[0]; const t = " + element_expr(css, text) +
            "; window.__NIMB_BRIDGE__.invoke('get_window_cursor_position', {}).then("
            "p => { const e = document.elementFromPoint(p.x, p.y); done(!!t && !!e && t.contains(e)); },"
            " () => done(false));";
        const bool reached = test_support::wait_until(
            [&] {
                const Rect r = screen_rect(css, text);
                // X sends crossing events only once the pointer moves, so it arrives from one pixel off.
                sh("xdotool mousemove " + std::to_string(r.cx() + 1) + " " + std::to_string(r.cy()) + " mousemove " +
                   std::to_string(r.cx()) + " " + std::to_string(r.cy()));
                const json over =
                    m_program.driver("POST", "/execute/async", {{"script", under}, {"args", json::array()}});
                return over.value("value", json()) == true && takes_input(m_program.window_id());
            },
            JOURNEY_TIMEOUT);
        if (reached) return;
        throw std::runtime_error("the pointer never reached " + css + " " + text);
    }
    void click(const std::string& css, const std::string& text = "", int button = 1) {
        point_at(css, text);
        sh("xdotool click " + std::to_string(button));
    }

    // Keys typed into the element by WebDriver (X focus needs a window manager).
    void type_into(const std::string& css, const std::string& text) {
        const json found = m_program.driver("POST", "/element", {{"using", "css selector"}, {"value", css}});
        const std::string id = found["value"].begin().value().get<std::string>();
        m_program.driver("POST", "/element/" + id + "/value", {{"text", text}});
    }
    // A click by WebDriver, for the parts of form controls the pointer cannot reach (an open <select>).
    void driver_click(const std::string& css) {
        const json found = m_program.driver("POST", "/element", {{"using", "css selector"}, {"value", css}});
        const std::string id = found["value"].begin().value().get<std::string>();
        m_program.driver("POST", "/element/" + id + "/click", json::object());
    }

    // The whole display, as build/screenshots/<journey>-<step>.png.
    fs::path screenshot(const std::string& step) {
        const fs::path dir = NIMB_SCREENSHOT_DIR;
        fs::create_directories(dir);
        const fs::path file = dir / (m_name + "-" + step + ".png");
        sh("import -window root -display \"$DISPLAY\" '" + file.string() + "'");
        return file;
    }

    // Takes the screenshot again until pred(file) holds: the window shows a change a few
    // frames after the page made it. The last one is kept either way.
    template <class Pred>
    fs::path screenshot_when(const std::string& step, Pred pred) {
        fs::path file;
        for (auto end = std::chrono::steady_clock::now() + JOURNEY_TIMEOUT; std::chrono::steady_clock::now() < end;) {
            file = screenshot(step);
            if (pred(file)) break;
        }
        return file;
    }

    // The screenshot once the element's box on the screen shows something drawn and, for a
    // still element (not the playing sprite), the same picture as the screenshot before:
    // the window may show a frame of the page's previous state for a moment.
    fs::path screenshot_of(const std::string& step, const std::string& css, const std::string& text = "",
                           bool still = true) {
        std::string previous;
        return screenshot_when(step, [&](const fs::path& shot) {
            const Rect r = screen_rect(css, text);
            if (region_stats(shot, r).deviation <= 0.05) return false;
            if (!still) return true;
            const std::string signature =
                sh("convert '" + shot.string() + "' -crop " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                   "+" + std::to_string(r.x) + "+" + std::to_string(r.y) + " +repage -format '%#' info:");
            const bool same = signature == previous;
            previous = signature;
            return same;
        });
    }

private:
    Program m_program;
    std::string m_name;
};

// HTTP or HTTPS on 127.0.0.1 serving fixed bodies; a held path answers only once released.
class GatedServer {
public:
    explicit GatedServer(test_support::Scheme scheme = test_support::Scheme::Http) : m_server(scheme) {
        m_server.server().Get(
            ".*", [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
        m_server.start();
    }
    ~GatedServer() {
        release();
        m_server.stop();
    }
    GatedServer(const GatedServer&) = delete;
    GatedServer& operator=(const GatedServer&) = delete;

    void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
        std::lock_guard lock(m_mutex);
        m_bodies[path] = {std::move(body), std::move(type)};
    }
    void hold(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_held = path;
    }
    // Waits until a request of the held path waits at the gate.
    bool wait_held() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, JOURNEY_TIMEOUT, [this] { return m_waiting > 0; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_changed.notify_all();
    }
    [[nodiscard]] std::string url(const std::string& path) const { return m_server.url(path); }
    // The authority to trust for HTTPS.
    [[nodiscard]] std::string ca_pem() const { return m_server.ca_pem(); }

private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m_mutex);
        if (request.path == m_held) {
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return request.path != m_held; });
            --m_waiting;
        }
        const auto found = m_bodies.find(request.path);
        if (found == m_bodies.end()) {
            response.status = 404;
            return;
        }
        response.set_content(found->second.first, found->second.second);
    }

    test_support::LoopbackServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::pair<std::string, std::string>> m_bodies;
    std::string m_held;
    int m_waiting = 0;
};

}  // namespace shell::testing
