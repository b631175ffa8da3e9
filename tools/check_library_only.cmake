# Configures the library alone (no tests, no benchmarks) in a fresh folder with GoogleTest,
# Google Benchmark and SQLite made unfindable, and checks that installing would place the C
# header and the shared library. Run by CTest: cmake -DSOURCE=<src> -DBINARY=<dir> -P <this>.
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DVUQRA_TESTS=OFF -DVUQRA_BENCH=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a library-only configure failed:\n${output}")
endif()
file(GLOB_RECURSE install_scripts ${BINARY}/cmake_install.cmake)
set(rules "")
foreach(script ${install_scripts})
  file(READ ${script} text)
  string(APPEND rules "${text}")
endforeach()
foreach(installed "vuqra_ffi.h" "libvuqra_ffi.so")
  string(FIND "${rules}" "${installed}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "cmake --install would not install ${installed}")
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
