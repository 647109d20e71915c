# The XML parse benchmark, side by side with two peer parsers linked only here. The documents
# are written at build time by tools/gen-servergroups.py, the project's own data generator.
find_package(pugixml REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_xml_bench_data ${tvmsg_BINARY_DIR}/bench/data)
set(_xml_bench_files)
foreach(size 4k 1m 16m)
  set(file ${_xml_bench_data}/servergroups-${size}.xml)
  add_custom_command(OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_xml_bench_data}
    COMMAND ${Python3_EXECUTABLE} ${tvmsg_SOURCE_DIR}/tools/gen-servergroups.py ${size} > ${file}
    DEPENDS ${tvmsg_SOURCE_DIR}/tools/gen-servergroups.py
    COMMENT "Writing the ${size} server-group document" VERBATIM)
  list(APPEND _xml_bench_files ${file})
endforeach()
add_custom_target(bench_xml_data DEPENDS ${_xml_bench_files})

tvmsg_benchmark(xml pugixml::pugixml tinyxml2::tinyxml2)
add_dependencies(bench_xml bench_xml_data)
target_compile_definitions(bench_xml PRIVATE TVMSG_BENCH_DATA_DIR="${_xml_bench_data}")
