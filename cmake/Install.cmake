# Installing and packaging: the program, its manual page and shell completions, and a Debian
# package of them. Included from the top CMakeLists.txt after the vorpak targets. The page and
# the completions are made at build time from Usage.txt (the text --help prints) and, for the
# completions' lists of values, from the program just built, so none of them can drift from it.

# The commit the program is built from, for --version; looked up on every build, the file
# rewritten only when it changes.
set(VORPAK_BUILT_FROM ${CMAKE_BINARY_DIR}/built_from.cpp)
add_custom_target(vorpak_built_from
  COMMAND sh ${CMAKE_SOURCE_DIR}/dist/source.sh ${CMAKE_SOURCE_DIR} ${VORPAK_BUILT_FROM}
  BYPRODUCTS ${VORPAK_BUILT_FROM}
  COMMENT "Looking up the commit vorpak is built from" VERBATIM)
target_sources(vorpakcore PRIVATE ${VORPAK_BUILT_FROM})
add_dependencies(vorpakcore vorpak_built_from)

set(VORPAK_MAN_PAGE ${CMAKE_BINARY_DIR}/vorpak.1)
add_custom_command(OUTPUT ${VORPAK_MAN_PAGE}
  COMMAND awk -v version=${PROJECT_VERSION} -f ${CMAKE_SOURCE_DIR}/dist/manpage.awk
          ${CMAKE_SOURCE_DIR}/Usage.txt ${CMAKE_SOURCE_DIR}/dist/vorpak.1.sections > ${VORPAK_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/Usage.txt ${CMAKE_SOURCE_DIR}/dist/manpage.awk
          ${CMAKE_SOURCE_DIR}/dist/vorpak.1.sections
  COMMENT "Making the manual page vorpak.1")

set(VORPAK_BASH_COMPLETION ${CMAKE_BINARY_DIR}/completions/vorpak)
set(VORPAK_ZSH_COMPLETION ${CMAKE_BINARY_DIR}/completions/_vorpak)
add_custom_command(OUTPUT ${VORPAK_BASH_COMPLETION} ${VORPAK_ZSH_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completions
  COMMAND sh ${CMAKE_SOURCE_DIR}/dist/completions.sh $<TARGET_FILE:vorpak> ${CMAKE_SOURCE_DIR}/Usage.txt
          ${VORPAK_BASH_COMPLETION} ${VORPAK_ZSH_COMPLETION}
  DEPENDS vorpak ${CMAKE_SOURCE_DIR}/Usage.txt ${CMAKE_SOURCE_DIR}/dist/completions.sh
  COMMENT "Making the bash and zsh completions" VERBATIM)
add_custom_target(vorpak_docs ALL DEPENDS ${VORPAK_MAN_PAGE} ${VORPAK_BASH_COMPLETION} ${VORPAK_ZSH_COMPLETION})

# cmake --install and cpack install what is built, without building every target first (the
# tests and benchmarks are no part of the installation).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(GNUInstallDirs)
install(TARGETS vorpak RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VORPAK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VORPAK_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${VORPAK_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES Usage.txt README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sample sprites and templates, for the README's first commands.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# cpack -G DEB: the dependencies come from the shared libraries the program links
# (dpkg-shlibdeps), and by hand for those it opens on first use (platform/library.h), which
# dpkg-shlibdeps cannot see: the versions are the ones it named when they were linked.
set(CPACK_PACKAGE_NAME vorpak)
set(CPACK_PACKAGE_VENDOR vorpak)
set(CPACK_PACKAGE_CONTACT "vorpak developers <vorpak@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "texture-atlas packer for game engines and web pages")
set(CPACK_PACKAGE_DESCRIPTION
    "vorpak packs the PNG and BMP images of a folder into texture atlases and writes the data files that PixiJS, Phaser, libGDX, Spine, Godot, Cocos2d and CSS read.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "android-libetc1, libastcenc3d (>= 4.2.0+ds), libavif15 (>= 0.11.1), \
libgeos-c1v5 (>= 3.11.1), libimagequant0 (>= 2.11.10), libsquish0 (>= 1.15), libwebp7 (>= 1.2.4)")
include(CPack)

if(VORPAK_TESTS)
  # Each test takes what the build made from the build folder (building the tests builds the
  # page and completions too; a test never builds, so none races another); the package test
  # makes the package itself (cpack, which installs without building) in a scratch folder.
  if(TARGET vorpak_tests)
    add_dependencies(vorpak_tests vorpak_docs)
  endif()
  foreach(name man_page completion package)
    add_test(NAME install.${name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/${name}_test.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:vorpak>
              ${CMAKE_SOURCE_DIR})
    set_tests_properties(install.${name} PROPERTIES TIMEOUT 600 LABELS install)
  endforeach()
endif()
