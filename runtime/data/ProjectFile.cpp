/*
 * Reads through a text backend that borrows the text; a runtime_error gets the file path appended,
 * and any other exception passes through unchanged.
 */
#include "runtime/data/ProjectFile.h"

#include "runtime/data/Deserializer.h"
#include "runtime/data/Deserializer_TextBackend.h"
#include "runtime/demo/Project.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace tarnel::data {

void ReadProjectText(demo::Project& project, std::string_view text, std::string_view path)
{
    Deserializer<Deserializer_TextBackend> deserializer(text);
    try {
        deserializer.ReadProject(project);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("{} (in '{}')", e.what(), path));
    }
}

} // namespace tarnel::data
