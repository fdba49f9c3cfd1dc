#pragma once

#include <string_view>

namespace tarnel::demo {
struct Project;
}

namespace tarnel::data {

// Reads a whole project file's text into a project through the text backend. Errors are
// std::runtime_error: the reader's message followed by " (in 'PATH')".
void ReadProjectText(demo::Project& project, std::string_view text, std::string_view path);

} // namespace tarnel::data
