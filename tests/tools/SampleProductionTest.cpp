// The sample production as the build writes it: the project file reads back through the
// player's reader into the model it was written from, uses every registered node type and
// value operation, keeps the clips of each track apart, and names only files of the archive
// root, which between them need every loader of the asset manager and hold sounds of all
// three kinds it plays.

#include "engine/assets/meshes/GlbMeshLoader.h"
#include "engine/assets/images/ImageLoaders.h"
#include "engine/assets/meshes/ObjMeshLoader.h"
#include "engine/assets/sounds/SoundLoader.h"
#include "engine/assets/terrain/TerrainLoader.h"
#include "engine/assets/fonts/TtfFontLoader.h"
#include "engine/audio/OggVorbisCheck.h"
#include "runtime/data/ProjectFile.h"
#include "runtime/demo/Project.h"
#include "runtime/demo/nodes/SceneNodeLibrary.h"
#include "tools/sample-production/ProjectWriter.h"
#include "tools/sample-production/SampleAssets.h"
#include "tools/sample-production/SampleProduction.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnel::demo::Project;

const fs::path kArchiveRoot = ORV_TEST_DATA_DIR;

std::string s_ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a sound file holds, told by its first bytes (one loader decodes all three, so its
// extension proves nothing): "wav" for a RIFF WAVE file, "ogg" for an Ogg stream whose first
// packet is a Vorbis identification header, "mp3" for an ID3 tag or an MPEG audio frame.
std::string s_SoundKind(const std::string& bytes)
{
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WAVE") == 0) {
        return "wav";
    }
    // The identification packet follows the first page's 27-byte header and its segment table.
    if (bytes.size() >= 28 && bytes.starts_with("OggS")) {
        const std::size_t packet = 27 + static_cast<unsigned char>(bytes[26]);
        return bytes.compare(packet, 7, "\x01vorbis") == 0 ? "ogg" : "other Ogg";
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.starts_with("ID3") || (bytes.size() >= 2 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0)) {
        return "mp3";
    }
    return "unknown";
}

class SampleProduction : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tarnel::demo::RegisterSceneNodeLibrary(); }

    // The project file the build packed, as the player reads it.
    static Project Packed()
    {
        Project project;
        tarnel::data::ReadProjectText(project, s_ReadFile(kArchiveRoot / "project.ovp"), "/project.ovp");
        return project;
    }

    static const tarnel::demo::Timeline& Master(const Project& project) { return project.timelines.front(); }
};

TEST_F(SampleProduction, ThePackedFileIsWhatTheGeneratorWritesAndReadsBackUnchanged)
{
    const std::string written = tarnel::tools::WriteProjectText(tarnel::tools::MakeSampleProduction());
    EXPECT_EQ(s_ReadFile(kArchiveRoot / "project.ovp"), written) << "the archive root is stale";
    // Read and written again: every token survives the reader (pins land on the factories'
    // pins by position, so names and kinds that drifted would show here).
    EXPECT_EQ(tarnel::tools::WriteProjectText(Packed()), written);
}

TEST_F(SampleProduction, UsesExactlyTheRegisteredNodeTypesAndEveryValueOperation)
{
    const Project project = Packed();
    std::set<std::uint32_t> types;
    std::set<std::uint32_t> operations;
    for (const tarnel::demo::Track& track : Master(project).tracks) {
        for (const tarnel::demo::Node& node : track.graph.nodes) {
            types.insert(node.type);
        }
        for (const tarnel::demo::DataNode& node : track.graph.dataNodes) {
            operations.insert(std::visit([](const auto& n) { return n.op; }, node));
        }
    }
    const std::vector<std::uint32_t> registered = tarnel::demo::NodeGraph::NodeFactoryTypes();
    EXPECT_EQ(registered.size(), 40u);
    EXPECT_EQ(std::vector<std::uint32_t>(types.begin(), types.end()), registered);
    EXPECT_EQ(operations, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(SampleProduction, LastsTwelveSecondsWithoutOverlappingClipsInATrack)
{
    const Project project = Packed();
    EXPECT_EQ(project.name, "Sample production");
    EXPECT_EQ(project.author, "QVR");
    EXPECT_DOUBLE_EQ(tarnel::demo::GetPlaybackLength(project), 12.0);
    for (const tarnel::demo::Track& track : Master(project).tracks) {
        std::vector<std::pair<double, double>> spans;
        for (const tarnel::demo::Clip& clip : track.clips) {
            EXPECT_LT(clip.start, clip.end) << *track.name;
            spans.emplace_back(clip.start, clip.end);
        }
        ASSERT_FALSE(spans.empty()) << *track.name;
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i) {
            EXPECT_LE(spans[i - 1].second, spans[i].first) << *track.name;
        }
    }
}

TEST_F(SampleProduction, ClipParametersAreKeyframedOverridesOfExposedProperties)
{
    const Project project = Packed();
    int keyframed = 0;
    for (const tarnel::demo::Track& track : Master(project).tracks) {
        for (const tarnel::demo::Clip& clip : track.clips) {
            for (const tarnel::demo::Property& parameter : clip.parameters) {
                const std::string& name = parameter.GetInfo().name;
                const auto& exposed = track.graph.exposedProperties;
                EXPECT_TRUE(std::any_of(exposed.begin(), exposed.end(), [&](const tarnel::demo::Property& p) {
                    return p.GetInfo().name == name;
                })) << name;
                const auto* animated = std::get_if<1>(&static_cast<const tarnel::demo::Property::Base&>(parameter));
                ASSERT_NE(animated, nullptr) << name;
                const auto* value = std::get_if<0>(animated);
                ASSERT_NE(value, nullptr) << name;
                keyframed += value->track && value->track->size() >= 2 ? 1 : 0;
            }
        }
    }
    EXPECT_GE(keyframed, 3); // the titles' two clips and the soundtrack's
}

// Every file the production names (asset-path pins, and the tiles the terrain names) exists
// in the archive root, and between them they take every loader the asset manager registers.
TEST_F(SampleProduction, NamedFilesExistAndNeedEveryLoaderOfTheAssetManager)
{
    const Project project = Packed();
    std::set<std::string> named;
    for (const tarnel::demo::Track& track : Master(project).tracks) {
        for (const tarnel::demo::Node& node : track.graph.nodes) {
            for (const tarnel::demo::Property& pin : node.properties) {
                const std::string* path = pin.GetStaticValue<std::string>();
                if (pin.GetInfo().flags == tarnel::demo::PropertyFlagAssetPath && path != nullptr && !path->empty()) {
                    named.insert(*path);
                }
            }
        }
    }
    for (const std::string& path : std::set<std::string>(named)) {
        if (path.ends_with(".terrain")) {
            const std::string text = s_ReadFile(kArchiveRoot / path.substr(1));
            const auto file = orv::assets::loaders::TerrainLoader::Parse(
                path, std::as_bytes(std::span<const char>(text.data(), text.size())));
            EXPECT_EQ(file.tileCount, glm::uvec2(2, 2));
            named.insert(file.tilePaths.begin(), file.tilePaths.end());
        }
    }
    for (const std::string& path : named) {
        EXPECT_TRUE(fs::is_regular_file(kArchiveRoot / path.substr(1))) << path;
    }

    // The default loaders, in the asset manager's order (none of them touches its device or
    // audio system to answer CanLoad).
    std::vector<std::unique_ptr<orv::assets::AssetLoaderBase>> loaders;
    loaders.push_back(std::make_unique<orv::assets::loaders::StbImageLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::ExrImageLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::TerrainTileLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::TerrainLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::ObjMeshLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::GlbMeshLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::TtfFontLoader>(nullptr));
    loaders.push_back(std::make_unique<orv::assets::loaders::AudioNativeLoader>(nullptr));
    std::vector<int> uses(loaders.size(), 0);
    for (const std::string& path : named) {
        const std::string extension = fs::path(path).extension().string();
        for (std::size_t i = 0; i < loaders.size(); ++i) {
            uses[i] += loaders[i]->CanLoad(extension) ? 1 : 0;
        }
    }
    for (std::size_t i = 0; i < loaders.size(); ++i) {
        EXPECT_GT(uses[i], 0) << "loader " << i << " takes none of the production's files";
    }
    // The three sound kinds, told apart by what the files hold, each file what its name says.
    std::set<std::string> sounds;
    for (const std::string& path : named) {
        const std::string extension = fs::path(path).extension().string();
        if (extension == ".wav" || extension == ".mp3" || extension == ".ogg") {
            const std::string bytes = s_ReadFile(kArchiveRoot / path.substr(1));
            sounds.insert(s_SoundKind(bytes));
            EXPECT_EQ("." + s_SoundKind(bytes), extension) << path;
            const auto checked = orv::audio::CheckOggVorbisHeaders(std::as_bytes(std::span(bytes)));
            EXPECT_TRUE(checked.has_value()) << path << ": " << (checked ? "" : checked.error());
        }
    }
    EXPECT_EQ(sounds, (std::set<std::string>{"mp3", "ogg", "wav"}));
    // Both image kinds the production ships.
    for (const char* path : {"/textures/sky.exr", "/textures/spark.png"}) {
        EXPECT_TRUE(named.contains(path)) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(kArchiveRoot / "fonts/DejaVuSans-LICENSE.txt"));
    EXPECT_TRUE(fs::is_regular_file(kArchiveRoot / "standalone_splash.png"));
}

// The images and terrain tiles decode as the loaders decode them.
TEST_F(SampleProduction, ImagesAndTilesDecode)
{
    using namespace orv::assets::loaders;
    const auto bytesOf = [](const char* path) {
        const std::string text = s_ReadFile(kArchiveRoot / (path + 1));
        return std::vector<std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                                      reinterpret_cast<const std::byte*>(text.data()) + text.size());
    };
    EXPECT_EQ(StbImageLoader::Decode("spark", bytesOf(tarnel::tools::sample::kSparkPng)).width, 32u);
    EXPECT_EQ(StbImageLoader::Decode("badge", bytesOf(tarnel::tools::sample::kBadgePng)).width, 64u);
    const auto sky = ExrImageLoader::Decode("sky", bytesOf(tarnel::tools::sample::kSkyExr));
    EXPECT_EQ(sky.width, 64u);
    EXPECT_EQ(sky.height, 32u);
    const auto tile = TerrainTileLoader::Decode("tile", bytesOf("/terrain/hills_00.terraintile"));
    EXPECT_EQ(tile.width, 17u);
}

// The terrain holds the stage in a flat hollow (floor and camera within 7.5 m of the stage's
// centre at height 0) whose rim, all along the terrain's edges, rises above the camera's eye:
// the view never reaches the horizon's far side, where the sky would show below the horizon.
TEST_F(SampleProduction, TerrainHoldsTheStageInAHollowWhoseRimRisesAboveTheEye)
{
    using namespace tarnel::tools::sample;
    const std::string text = s_ReadFile(kArchiveRoot / (kTerrain + 1));
    const auto file = orv::assets::loaders::TerrainLoader::Parse(
        kTerrain, std::as_bytes(std::span<const char>(text.data(), text.size())));
    ASSERT_EQ(file.tilePaths.size(), std::size_t{file.tileCount.x} * file.tileCount.y);
    const glm::vec2 tileSize = file.size / glm::vec2(file.tileCount);
    int floor = 0;
    int rim = 0;
    float highestFloor = 0.0f;
    float lowestRim = kEyeHeight + 100.0f;
    for (std::uint32_t tz = 0; tz < file.tileCount.y; ++tz) {
        for (std::uint32_t tx = 0; tx < file.tileCount.x; ++tx) {
            const std::string& path = file.tilePaths[tz * file.tileCount.x + tx];
            const std::string bytes = s_ReadFile(kArchiveRoot / path.substr(1));
            const auto tile = orv::assets::loaders::TerrainTileLoader::Decode(
                path, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
            ASSERT_EQ(tile.format, orv::assets::kFormatR16G16B16A16Sfloat) << path;
            for (std::uint32_t z = 0; z < tile.height; ++z) {
                for (std::uint32_t x = 0; x < tile.width; ++x) {
                    std::uint16_t half = 0;
                    std::memcpy(&half, tile.texels.data() + (std::size_t{z} * tile.width + x) * 8, sizeof(half));
                    const float height = glm::unpackHalf1x16(half);
                    const glm::vec2 at = (glm::vec2(tx, tz) + glm::vec2(x, z) / float(tile.width - 1)) * tileSize;
                    if (glm::distance(at, glm::vec2(kStageX, kStageZ)) <= 7.5f) {
                        highestFloor = std::max(highestFloor, std::abs(height));
                        ++floor;
                    }
                    if (at.x == 0.0f || at.y == 0.0f || at.x == file.size.x || at.y == file.size.y) {
                        lowestRim = std::min(lowestRim, height);
                        ++rim;
                    }
                }
            }
        }
    }
    EXPECT_GE(floor, 50);
    EXPECT_LT(highestFloor, 0.01f);
    EXPECT_GE(rim, 4 * 32);
    EXPECT_GT(lowestRim, kEyeHeight);
}

// The column: one skin of three joints, two materials (one textured by a PNG in the file) and
// one animation whose channels use all three interpolations.
TEST_F(SampleProduction, ColumnIsSkinnedAnimatedAndTextured)
{
    const std::vector<std::byte> bytes = tarnel::tools::ColumnGlb();
    tinygltf::Model model;
    tinygltf::TinyGLTF reader;
    std::string error, warning;
    ASSERT_TRUE(reader.LoadBinaryFromMemory(&model, &error, &warning,
                                            reinterpret_cast<const unsigned char*>(bytes.data()),
                                            static_cast<unsigned int>(bytes.size())))
        << error;
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_EQ(model.skins[0].joints.size(), 3u);
    EXPECT_EQ(model.materials.size(), 2u);
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.images[0].mimeType, "image/png");
    EXPECT_GE(model.images[0].bufferView, 0);
    ASSERT_EQ(model.animations.size(), 1u);
    EXPECT_EQ(model.animations[0].name, tarnel::tools::sample::kColumnAnimation);
    std::set<std::string> interpolations;
    for (const auto& sampler : model.animations[0].samplers) {
        interpolations.insert(sampler.interpolation);
    }
    EXPECT_EQ(interpolations, (std::set<std::string>{"CUBICSPLINE", "LINEAR", "STEP"}));
    std::size_t triangles = 0;
    for (const auto& primitive : model.meshes[0].primitives) {
        triangles += model.accessors[std::size_t(primitive.indices)].count / 3;
    }
    EXPECT_GE(triangles, 200u);
    EXPECT_LE(triangles, 1000u);
}

// The writer refuses pins the factories do not make and values of another kind.
TEST(ProjectWriter, RefusesUnknownPinsAndKindMismatches)
{
    tarnel::demo::RegisterSceneNodeLibrary();
    tarnel::demo::NodeGraph graph;
    tarnel::tools::GraphBuilder g(graph);
    tarnel::tools::NodeRef camera = g.Add(tarnel::demo::NodeType::Camera);
    EXPECT_THROW(camera.Set("focus", 1.0f), std::runtime_error);
    EXPECT_THROW(camera.Set("fov", glm::vec2(1.0f)), std::runtime_error);
    EXPECT_THROW(camera.Set("fov", std::int32_t{45}), std::runtime_error);
    EXPECT_NO_THROW(camera.Set("fov", 45.0f));
    EXPECT_THROW(g.Value<glm::quat>(tarnel::demo::ValueOp::Fader), std::runtime_error);
    EXPECT_THROW(camera.Link("fov", 999), std::runtime_error);
}

} // namespace
