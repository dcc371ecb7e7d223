# render_bench: skewbit-render on a 4000x3000 picture, whole process split into
# decode / glitch / encode / write, and each stage alone in-process.
add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE render_lib benchmark::benchmark)
target_compile_definitions(render_bench PRIVATE SKEWBIT_RENDER_TOOL="$<TARGET_FILE:skewbit-render>"
  SKEWBIT_DECODE_EXE="$<TARGET_FILE:skewbit-decode>")
add_dependencies(render_bench skewbit-render)
