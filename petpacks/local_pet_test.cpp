/*
 * Checks the pet record built from a validated payload, with no pack on disk. Each test starts
 * from the valid sample payload, runs it through validate_claim_payload and hands both to
 * build_local_pet. Changes to the payload have to come before validation and must leave it valid,
 * since value() throws on a refusal.
 */
#include <gtest/gtest.h>

#include "petpacks/petpacks.hpp"
#include "petpacks/testing/payloads.hpp"

namespace petpacks {
namespace {

using testing::parse;

TEST(BuildLocalPet, DescribesTheInstalledPackByPath) {
    auto payload = testing::valid_payload();
    const auto manifest = validate_claim_payload(payload).value();
    const std::filesystem::path dir = "/data/pets/cat-01/v3";
    const auto pet = build_local_pet(payload, manifest, dir);

    // The builder sets neither a cover nor a resource path, hence the nulls; walk has no speech
    // file, so its three speech keys are absent.
    const auto expected = parse(R"({
        "petKey": "cat-01", "name": "我的桌宠", "resourceVersion": "v3",
        "format": "zanther-pet-sprite-multi-v1", "defaultAction": "idle",
        "coverPath": null, "manifestPath": "/data/pets/cat-01/v3/manifest.json", "resourcePath": null,
        "manifest": )" + records::write_json(payload.manifest) +
                                R"(,
        "actions": {
            "idle": {"name": "发呆", "spritePath": "/data/pets/cat-01/v3/)" +
                                testing::IDLE_SPRITE + R"(",
                     "frameCount": 8, "frameWidth": 64, "frameHeight": 32, "frameDurationMs": 120,
                     "looped": false, "mirrorForLeft": true, "speechPath": "/data/pets/cat-01/v3/idle.jsonl",
                     "speechTriggerProbability": 0.25, "speechCooldownMs": 5000},
            "walk": {"spritePath": "/data/pets/cat-01/v3/walk.png", "frameCount": 6, "frameWidth": 48,
                     "frameHeight": 40, "frameDurationMs": 90, "looped": true, "mirrorForLeft": false}
        }
    })");
    EXPECT_EQ(parse(records::to_json(pet)), expected);
}

TEST(BuildLocalPet, KeepsANumberVersionANumberAndOrdersActionsByBytes) {
    auto payload = testing::valid_payload();
    payload.resource_version = parse("12");
    payload.manifest["resourceVersion"] = parse("12");
    for (const char* name : {"b", "B", "0"}) {
        auto copy = payload.manifest["actions"]["walk"];
        copy["file"] = std::string(name) + ".png";
        payload.manifest["actions"][name] = copy;
        // An added sprite is named in the manifest and listed among the files; its address is not
        // fetched here.
        payload.files.push_back({std::string(name) + ".png", "https://f/x.png"});
    }
    const auto manifest = validate_claim_payload(payload).value();
    const auto pet = build_local_pet(payload, manifest, "/p/cat-01/12");
    EXPECT_EQ(records::write_json(pet.resource_version), "12");
    std::vector<std::string> names;
    for (const auto& [name, action] : pet.actions) names.push_back(name);
    // The first bytes are 0x30, 0x42, 0x62, 0x69 and 0x77, so "B" sorts before "b" and the two
    // stay separate actions.
    EXPECT_EQ(names, (std::vector<std::string>{"0", "B", "b", "idle", "walk"}));
    EXPECT_EQ(pet.actions.at("B").sprite_path, "/p/cat-01/12/B.png");
}

TEST(BuildLocalPet, ReplacesBytesOfThePathThatAreNotUtf8) {
    auto payload = testing::valid_payload();
    // The byte 0xFF occurs in no valid UTF-8; EF BF BD is U+FFFD encoded.
    const auto pet = build_local_pet(payload, validate_claim_payload(payload).value(), "/p/\xff/v3");
    EXPECT_EQ(pet.manifest_path, "/p/\xEF\xBF\xBD/v3/manifest.json");
    // A character cut short is one malformed part, so one replacement character.
    const auto cut = build_local_pet(payload, validate_claim_payload(payload).value(), "/p/\xE6\xA1/v3");
    // E6 announces three bytes and A1 is a valid second one, but "/" stands where the third
    // belongs and is itself kept.
    EXPECT_EQ(cut.manifest_path, "/p/\xEF\xBF\xBD/v3/manifest.json");
}

}  // namespace
}  // namespace petpacks
