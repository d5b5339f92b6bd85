# Installs the shared library, its header, a pkg-config file and a CMake
# package whose imported target m4a::m4a matches the alias in the build tree.
include(CMakePackageConfigHelpers)

set(M4A_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/m4a)

install(TARGETS m4a EXPORT m4aTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT m4aTargets NAMESPACE m4a:: DESTINATION ${M4A_CMAKE_INSTALL_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/m4aConfig.cmake.in
  ${PROJECT_BINARY_DIR}/m4aConfig.cmake
  INSTALL_DESTINATION ${M4A_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/m4aConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/m4aConfig.cmake ${PROJECT_BINARY_DIR}/m4aConfigVersion.cmake
  DESTINATION ${M4A_CMAKE_INSTALL_DIR})

# The pkg-config file is written at install time, when CMAKE_INSTALL_PREFIX is
# the prefix really installed to (`cmake --install --prefix` included).
function(m4a_pc_path variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
m4a_pc_path(M4A_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
m4a_pc_path(M4A_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
install(CODE "
  set(M4A_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(M4A_PC_LIBDIR [[${M4A_PC_LIBDIR}]])
  set(M4A_PC_INCLUDEDIR [[${M4A_PC_INCLUDEDIR}]])
  set(M4A_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/m4a.pc.in]] [[${PROJECT_BINARY_DIR}/m4a.pc]] @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/m4a.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
