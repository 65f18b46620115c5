// The pet packs of packs.hpp served by the fake pet service, for tests and the
// benchmark.
#pragma once

#include <string>

#include "petpacks/testing/fake_pet_service.hpp"
#include "petpacks/testing/packs.hpp"
#include "webshell/testing/fake_app.hpp"

namespace petpacks::testing {

// Every file of the pack answered 200 with its content under `prefix`.
inline void serve_files(FakePetService& service, const Pack& pack, const std::string& prefix = "/files/") {
    for (const auto& file : pack.files) {
        service.script(file_route(file.path, prefix), {ScriptedAnswer(200, file.content, "application/octet-stream")});
    }
}

// The claim answered with the pack, and its files.
inline void serve_pack(FakePetService& service, const Pack& pack) {
    service.script(CLAIM_PATH, {ScriptedAnswer(200, envelope_of(pack, service.origin()))});
    serve_files(service, pack);
}

// Opens the gate once the channel has carried a progress message with this text, so a
// held answer goes on only after the client has counted what came before it.
inline void open_on_message(webshell::testing::RecordingChannel& channel, std::string text,
                            std::shared_ptr<Gate> gate) {
    channel.on_message = [text = std::move(text), gate = std::move(gate)](const std::string& json_text) {
        if (nlohmann::json::parse(json_text)["message"] == text) gate->open();
    };
}

}  // namespace petpacks::testing
