# Every dependency is a Debian package (scripts/install-deps.sh). Three header-only
# packages come from Debian 13 and are unpacked into .deps/prefix; their headers go first.
set(ORV_DEPS_PREFIX ${CMAKE_SOURCE_DIR}/.deps/prefix CACHE PATH "Unpacked header-only packages")
set(ORV_DEPS_INCLUDE ${ORV_DEPS_PREFIX}/usr/include)
if(NOT EXISTS ${ORV_DEPS_INCLUDE}/vulkan/vulkan_raii.hpp OR NOT EXISTS ${ORV_DEPS_INCLUDE}/vk_mem_alloc.h)
  message(FATAL_ERROR "Vulkan-Hpp and VMA headers not found under ${ORV_DEPS_INCLUDE}: run scripts/install-deps.sh")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(glm REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(Vulkan REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(SPIRV_CROSS REQUIRED IMPORTED_TARGET spirv-cross-c-shared)

# Vulkan-Hpp from the project prefix, the loader from the system; entry points are
# loaded at run time (dynamic dispatch).
add_library(orv_vulkan INTERFACE)
target_include_directories(orv_vulkan SYSTEM BEFORE INTERFACE ${ORV_DEPS_INCLUDE})
target_compile_definitions(orv_vulkan INTERFACE
  VULKAN_HPP_DISPATCH_LOADER_DYNAMIC=1
  GLFW_INCLUDE_NONE)
target_link_libraries(orv_vulkan INTERFACE Vulkan::Vulkan ${CMAKE_DL_LIBS})

# miniaudio (header only, from the prefix)
add_library(orv_miniaudio_headers INTERFACE)
if(EXISTS ${ORV_DEPS_INCLUDE}/miniaudio/miniaudio.h)
  target_include_directories(orv_miniaudio_headers SYSTEM BEFORE INTERFACE ${ORV_DEPS_INCLUDE}/miniaudio ${ORV_DEPS_INCLUDE})
else()
  target_include_directories(orv_miniaudio_headers SYSTEM BEFORE INTERFACE ${ORV_DEPS_INCLUDE})
endif()

# stb (headers; libstb carries the implementations)
find_library(STB_LIBRARY stb REQUIRED)
add_library(orv_stb INTERFACE)
target_include_directories(orv_stb SYSTEM INTERFACE /usr/include/stb)
target_link_libraries(orv_stb INTERFACE ${STB_LIBRARY})

# glTF and OBJ parsers (libtinygltf-dev, libtinyobjloader-dev: shared libraries)
find_package(TinyGLTF REQUIRED)
find_package(tinyobjloader REQUIRED)

if(ORV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_LINK spirv-link REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
find_program(SPIRV_DIS spirv-dis REQUIRED)
find_program(SPIRV_AS spirv-as REQUIRED)
find_program(ZIP_PROGRAM zip REQUIRED)
