// A listening TCP socket on an ephemeral port of 127.0.0.1, for the Windows tests'
// servers. Any thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace test_support {

// The socket listens when this returns; `port` is the port it got.
inline SOCKET listen_on_loopback(int& port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    if (bind(listening, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listening, 16) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        closesocket(listening);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(local.sin_port);
    return listening;
}

}  // namespace test_support
