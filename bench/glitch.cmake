# Glitch pass and frame benchmarks: glitch_bench (the pass against memcpy and the
# literal column-major loop) and frame_bench (the sketch's frames in a real window).
add_executable(glitch_bench ${CMAKE_CURRENT_SOURCE_DIR}/glitch_bench.cpp)
target_link_libraries(glitch_bench PRIVATE skewbit_core benchmark::benchmark)

add_executable(frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/frame_bench.cpp)
target_link_libraries(frame_bench PRIVATE sketch)
