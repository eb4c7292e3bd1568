# Configures and builds the consumer project in BINARY_DIR (incrementally after the first time), then
# runs its program on a file and checks the result. Run with cmake -P by the test ExampleConsumerProject.
foreach(_v SOURCE_DIR BINARY_DIR GENERATOR CXX CC)
  if(NOT ${_v})
    message(FATAL_ERROR "${_v} not given")
  endif()
endforeach()
# No build type: no optimisation and no debug information, the quickest build (the check is about
# the set-up, not speed).
set(_cfg -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=
         -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC})
if(LAUNCHER)
  list(APPEND _cfg -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()
# FLAGS: compiler and linker options for everything the consumer builds (the sanitizers).
list(APPEND _cfg "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
execute_process(COMMAND ${CMAKE_COMMAND} ${_cfg} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "configuring the consumer project failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel 4 RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "building the consumer project failed")
endif()
# Only the libraries the program links were built.
foreach(_unwanted vavuriviva/libvv_app.a vavuriviva/libvv_core.a vavuriviva/vavuriviva)
  if(EXISTS ${BINARY_DIR}/${_unwanted})
    message(FATAL_ERROR "the consumer build made ${_unwanted}")
  endif()
endforeach()
execute_process(COMMAND ${BINARY_DIR}/mime_codecs ${SOURCE_DIR}/CMakeLists.txt
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "\ndecoded back: identical\n$")
  message(FATAL_ERROR "the consumer's program failed (${_rc}):\n${_out}\n${_err}")
endif()
message(STATUS "the consumer project builds and runs")
