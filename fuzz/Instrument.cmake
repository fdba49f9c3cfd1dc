# Compiles every library for the fuzz targets (fuzz/CMakeLists.txt): address and undefined
# behaviour sanitizers, plus the coverage callbacks libFuzzer steers by. The tree needs g++
# (clang 14 cannot compile this standard library's std::expected), so g++ emits the
# callbacks (trace-pc, trace-cmp) and fuzz/CoverageBridge.cpp turns them into the counters
# clang's libFuzzer reads.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "The fuzz build compiles the tree with g++ (found ${CMAKE_CXX_COMPILER_ID})")
endif()
add_compile_options(-fsanitize=address,undefined -fsanitize-coverage=trace-pc,trace-cmp -fno-omit-frame-pointer)
