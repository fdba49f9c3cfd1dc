#pragma once

// The sample production's assets, made from code: meshes (a skinned, animated GLB column, a
// static GLB crate, an OBJ pillar with groups), images (PNG, EXR), a terrain of 2x2 tiles and
// sounds (a WAV chime; a second chime and the soundtrack as WAV files that the build encodes
// to Ogg Vorbis and MP3).

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel::tools {

// A file of the archive: its path under the archive root (no leading '/') and its bytes.
struct GeneratedFile {
    std::string path;
    std::vector<std::byte> bytes;
};

// The paths the production's nodes name.
namespace sample {
inline constexpr const char* kColumnGlb = "/models/column.glb";
inline constexpr const char* kCrateGlb = "/models/crate.glb";
inline constexpr const char* kPillarObj = "/models/pillar.obj";
inline constexpr const char* kSparkPng = "/textures/spark.png";
inline constexpr const char* kBadgePng = "/textures/badge.png";
inline constexpr const char* kSkyExr = "/textures/sky.exr";
inline constexpr const char* kTerrain = "/terrain/hills.terrain";
inline constexpr const char* kFont = "/fonts/DejaVuSans.ttf";
inline constexpr const char* kChimeWav = "/sounds/chime.wav";
inline constexpr const char* kSecondChimeOgg = "/sounds/chime2.ogg";
inline constexpr const char* kSoundtrackMp3 = "/sounds/soundtrack.mp3";

// Materials of the meshes, by name (the GLB files carry them).
inline constexpr const char* kCrateMaterial = "crate red";
inline constexpr const char* kStoneMaterial = "column stone";
inline constexpr const char* kGoldMaterial = "column gold";
// The column's one animation.
inline constexpr const char* kColumnAnimation = "sway";

// Where the stage stands: the middle of the flat hollow in the terrain (which covers x and z
// from 0 to its size), so that its rim of hills closes the view towards the horizon.
inline constexpr float kStageX = 24.0f;
inline constexpr float kStageZ = 20.0f;
// The camera's eye above the stage's floor; the hollow's rim rises higher.
inline constexpr float kEyeHeight = 1.6f;
} // namespace sample

// Every asset file the generator writes into the archive root (the encoded sounds excepted).
std::vector<GeneratedFile> MakeSampleAssets();

// The soundtrack before encoding: 12 seconds of 16-bit mono at 22,050 Hz.
std::vector<std::byte> SoundtrackWav();
// The second chime before encoding: 0.6 seconds of 16-bit mono at 22,050 Hz.
std::vector<std::byte> SecondChimeWav();

// Pieces, for tests.
std::vector<std::byte> ColumnGlb();
std::vector<std::byte> CrateGlb();
std::string PillarObj();
// The terrain file and its 2x2 tiles (SampleTerrain.cpp).
std::vector<GeneratedFile> MakeTerrainFiles();
// A 16-bit mono WAV of the samples (-1..1) at the rate.
std::vector<std::byte> WavFile(const std::vector<float>& samples, int rate);

} // namespace tarnel::tools
