// The demo's services on 127.0.0.1: the fake pet service serving a pack folder to any
// claim, and an HTTPS update feed serving a folder under /quorvel/nimb/ on a fixed port
// with a certificate made at start (its authority is written to FEED/ca.pem). Prints
// "pet-service <origin>" once both listen; stops on SIGINT or SIGTERM.
//   nimb-demo-service PACK_DIR FEED_DIR FEED_PORT
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "demo/pack_dir.hpp"
#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/pack_fixture.hpp"
#include "test_support/certificates.hpp"

namespace {

constexpr const char* FEED_ROUTE = "/quorvel/nimb";

int run(const std::filesystem::path& pack_dir, const std::filesystem::path& feed_dir, int feed_port) {
    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const auto pack = demo::read_pack_dir(pack_dir);
    petpacks::testing::FakePetService pets;
    petpacks::testing::serve_pack(pets, pack);

    test_support::TestCertificates certificates;
    std::ofstream(feed_dir / "ca.pem", std::ios::binary) << certificates.ca_pem();
    httplib::SSLServer feed(certificates.server_certificate(), certificates.server_key());
    if (!feed.set_mount_point(FEED_ROUTE, feed_dir.string())) {
        std::fprintf(stderr, "cannot serve %s\n", feed_dir.c_str());
        return 1;
    }
    if (!feed.bind_to_port("127.0.0.1", feed_port)) {
        std::fprintf(stderr, "port %d of 127.0.0.1 is taken\n", feed_port);
        return 1;
    }
    std::thread feed_thread([&feed] { feed.listen_after_bind(); });
    while (!feed.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::printf("pet-service %s\n", pets.origin().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
    feed.stop();
    feed_thread.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PACK_DIR FEED_DIR FEED_PORT\n", argv[0]);
        return 2;
    }
    try {
        return run(argv[1], argv[2], std::atoi(argv[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
