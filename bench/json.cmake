# bench_json: find --all --json written by kestrix_navdata's own writer
# against nlohmann::json, the reason the writer is kept (output_writer.cpp).
find_package(nlohmann_json REQUIRED)
add_executable(bench_json ${CMAKE_CURRENT_LIST_DIR}/bench_json.cpp)
target_link_libraries(bench_json PRIVATE kestrix_navdata_cli nlohmann_json::nlohmann_json)
set_target_properties(bench_json PROPERTIES AUTOMOC OFF)
