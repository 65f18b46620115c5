// One valid claim payload that tests change a piece at a time.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "records/records.hpp"

namespace petpacks::testing {

// The manifest and the download list both take the sprite's name from here, because validation
// compares the two as sets of names and one differing byte would make the payload invalid.
inline const std::string IDLE_SPRITE = "idle_strip_md5_0123456789abcdef0123456789abcdef.png";

// Tests build numbers through this because it keeps how they are written: "3" becomes an unsigned
// integer and "3.0" a floating-point value, which validation treats differently. An int literal
// assigned to a JSON value is stored as signed and would be refused as an integer.
inline nlohmann::json parse(const std::string& text) { return records::parse_json_strict(text).value(); }

// Two actions: "idle" with a speech file and a display name, "walk" without either.
inline records::ClaimPayload valid_payload(const std::string& origin = "https://files.example") {
    records::ClaimPayload payload;
    payload.pet_key = "cat-01";
    payload.resource_version = "v3";
    payload.manifest = parse(R"({
        "format": "zanther-pet-sprite-multi-v1",
        "assetVersion": 4,
        "resourceVersion": "v3",
        "defaultAction": "idle",
        "extra": {"kept": [1, 1.0]},
        "actions": {
            "walk": {"file": "walk.png", "frameCount": 6, "frameWidth": 48, "frameHeight": 40,
                     "frameDurationMs": 90, "loop": true},
            "idle": {"file": ")" +
                             IDLE_SPRITE + R"(", "speechFile": "idle.jsonl",
                     "speechTriggerProbability": 0.25, "speechCooldownMs": 5000, "name": " 发呆 ",
                     "frameCount": 8, "frameWidth": 64, "frameHeight": 32, "frameDurationMs": 120,
                     "loop": false, "mirrorForLeft": true}
        }
    })");
    // Tests address these entries by position: index 1 is the speech file, and index 2, also the
    // last, is walk.png.
    payload.files = {
        {IDLE_SPRITE, origin + "/files/" + IDLE_SPRITE},
        {"idle.jsonl", origin + "/files/idle.jsonl"},
        {"walk.png", origin + "/files/walk.png"},
    };
    return payload;
}

}  // namespace petpacks::testing
