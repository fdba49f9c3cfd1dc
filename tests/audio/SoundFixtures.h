#pragma once

// The sound files of tests/audio/fixtures (make_sound_fixtures.sh and make_vorbis_setups.py
// made most of them). Test binaries only: the fuzz seeds' maker shares AudioTestSupport.h.

#include <filesystem>
#include <string>

namespace audio_test {

inline std::filesystem::path Fixture(const std::string& name)
{
    return std::filesystem::path(ORV_TEST_SOURCE_DIR) / "tests/audio/fixtures" / name;
}

} // namespace audio_test
