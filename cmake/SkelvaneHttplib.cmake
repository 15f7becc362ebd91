# skelvane::httplib, the HTTP library of the web view and of its tests' clients.
#
# Linux: Debian's cpp-httplib (a header and a shared library). Windows: the library's single
# header, staged into the cross toolchain's prefix from Debian's source, compiled into whatever
# includes it; without TLS or compression (the web view serves plain HTTP on the local network).
# Include it once per folder that needs it.
if(TARGET skelvane::httplib)
  return()
endif()
if(WIN32)
  find_path(SKELVANE_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  add_library(skelvane_httplib INTERFACE IMPORTED GLOBAL)
  target_include_directories(skelvane_httplib SYSTEM INTERFACE ${SKELVANE_HTTPLIB_INCLUDE_DIR})
  # Windows Vista's socket calls (poll, inet_pton) and the socket library itself.
  target_compile_definitions(skelvane_httplib INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(skelvane_httplib INTERFACE ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(skelvane_httplib INTERFACE IMPORTED GLOBAL)
  target_link_libraries(skelvane_httplib INTERFACE PkgConfig::CPPHTTPLIB)
endif()
add_library(skelvane::httplib ALIAS skelvane_httplib)
