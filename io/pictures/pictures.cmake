# Encodes the help picture and the logo into the C++ source of their run-length streams and
# adds it to zembrok_core. The encoder is a host tool of its own: it must not link the core,
# which it helps to build.
add_library(zembrok_rle_encoder STATIC ${PROJECT_SOURCE_DIR}/tools/rle_encoder.cpp)
target_include_directories(zembrok_rle_encoder PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(rle_encode ${PROJECT_SOURCE_DIR}/tools/rle_encode.cpp
                          ${PROJECT_SOURCE_DIR}/io/rle.cpp)
target_link_libraries(rle_encode PRIVATE zembrok_rle_encoder)

set(ZEMBROK_HELP_PICTURE ${CMAKE_CURRENT_LIST_DIR}/help.ppm)
set(ZEMBROK_LOGO_PICTURE ${CMAKE_CURRENT_LIST_DIR}/logo.pgm)
set(ZEMBROK_EMBEDDED_PICTURES ${CMAKE_BINARY_DIR}/generated/embedded_pictures.cpp)
add_custom_command(
  OUTPUT ${ZEMBROK_EMBEDDED_PICTURES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND rle_encode ${ZEMBROK_HELP_PICTURE} ${ZEMBROK_LOGO_PICTURE} ${ZEMBROK_EMBEDDED_PICTURES}
  DEPENDS rle_encode ${ZEMBROK_HELP_PICTURE} ${ZEMBROK_LOGO_PICTURE}
  COMMENT "Encoding the help picture and the logo"
  VERBATIM)
target_sources(zembrok_core PRIVATE ${ZEMBROK_EMBEDDED_PICTURES})
