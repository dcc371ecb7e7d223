# render_bench: skewbit-render on a 4000x3000 picture, whole process split into
# decode / glitch / encode / write, each stage alone in-process, PNG encoders and
# deflate libraries compared, and the side-by-side runs against libvips' `vips`.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/render_bench_util.cpp ${CMAKE_CURRENT_SOURCE_DIR}/render_side_by_side.cpp)
target_link_libraries(render_bench PRIVATE render_lib benchmark::benchmark PkgConfig::LIBDEFLATE PkgConfig::SPNG)
target_compile_definitions(render_bench PRIVATE SKEWBIT_RENDER_TOOL="$<TARGET_FILE:skewbit-render>")
add_dependencies(render_bench skewbit-render)
