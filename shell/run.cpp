/*
 * Registers two plugins, the shared state and the command dispatcher with a webshell builder, then
 * gives it the application context and runs the resulting shell. The context is made on a second
 * thread that shares one ContextJob with its starter and is joined before the result is read. A
 * failed thread start, context or shell build ends in fail_startup, which prints the message and
 * exits with 101.
 */
#include "shell/run.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "context/context.hpp"
#include "context/embedded.hpp"
#include "shell/dispatch.hpp"
#include "shell/speech_commands.hpp"
#include "shell/window_commands.hpp"
#include "update/update.hpp"
#include "webshell/autostart.hpp"
#include "webshell/builder.hpp"

namespace shell {
namespace {

constexpr int STARTUP_FAILURE_EXIT_CODE = 101;
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr char CONTEXT_THREAD_NAME[] = "app-context-gen";  // at most 15 bytes for the kernel

[[noreturn]] void fail_startup(std::string_view message) {
    std::cerr << message << '\n';
    std::exit(STARTUP_FAILURE_EXIT_CODE);
}

struct ContextJob {
    webshell::EmbeddedAssets assets;
    std::optional<webshell::AppContext> context;
};

void* build_context_on_thread(void* arg) {
    pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
    auto* job = static_cast<ContextJob*>(arg);
    // An exception leaving a thread's start function would terminate the process, so any failure
    // becomes an empty context, which build_context reports after the join.
    try {
        job->context = context::build_app_context(job->assets);
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, joined at once.
webshell::AppContext build_context() {
    ContextJob job{context::embedded_assets(), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    pthread_t thread;
    // The thread gets a pointer to a local of this function, so every path past a successful
    // create must join before returning.
    const int error = pthread_create(&thread, &attr, build_context_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        // pthread_create returns its error number and leaves errno unset, so strerror takes the
        // returned value.
        fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    }
    pthread_join(thread, nullptr);
    if (!job.context) fail_startup("failed to create the generated application context");
    return std::move(*job.context);
}

}  // namespace

void run() {
    webshell::Builder builder;
    builder
        .plugin(webshell::Plugin{"autostart",
                                 {"shell|autostart_enable", "shell|autostart_disable", "shell|autostart_is_enabled"},
                                 nullptr,
                                 webshell::system_autostart()})
        .plugin(webshell::Plugin{
            "updater", {"shell|updater_check", "shell|updater_download_and_install"}, nullptr, nullptr})
        .manage(std::make_shared<update::PendingAppUpdate>())
        .manage(std::make_shared<WindowLayoutState>())
        .setup([](webshell::App& app) { place_pet_window_initially(app); })
        .invoke_handler([](webshell::Invoke request) { return dispatch_command(std::move(request)); });

    webshell::AppContext context = build_context();
    // Asked of the record at each request, so a newly claimed pet's folder counts at once.
    context.asset_followed_folders = followed_pack_folders;
    // The context is moved from here, so its fields must be set before this call.
    auto shell = builder.build(std::move(context));
    if (!shell) fail_startup(shell.error());
    (*shell)->run();
    std::abort();  // run() ends the process itself
}

}  // namespace shell
