# What `cmake --install` lays out, and the Debian package CPack makes of it.
include(GNUInstallDirs)

set(VIDPARSE_VERSION 2.1)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# The parse service and the command line need no Qt; they are laid out in every build.
install(TARGETS vidparse-service vidparse-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(VIDPARSE_GUI)
  install(TARGETS vidparse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The window's modules, the web engine (loaded on the first preview) and the network side (on
  # the first action), from ../lib/vidparse beside bin/: a private folder, not the multiarch
  # library path, since nothing links them.
  install(TARGETS vidparse_web_engine vidparse_network LIBRARY DESTINATION lib/vidparse)
  install(FILES ${packaging_dir}/vidparse.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  # The icon is drawn once, as SVG; the fixed sizes desktops look for are made from it.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  install(FILES ${packaging_dir}/vidparse.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  set(icon_pngs "")
  foreach(size 16 32 48 64 128 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/vidparse.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${packaging_dir}/vidparse.svg -o ${png}
      DEPENDS ${packaging_dir}/vidparse.svg
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(icons ALL DEPENDS ${icon_pngs})
endif()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vidparse)
install(FILES README.md ${packaging_dir}/copyright DESTINATION ${doc_dir})
# Manual pages go compressed, as Debian wants them; gzip -n keeps the bytes the same each build.
set(man_pages "")
foreach(page vidparse.1 vidparse-service.1 vidparse-cli.1)
  set(page_gz ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${page_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${packaging_dir}/${page} > ${page_gz}
    DEPENDS ${packaging_dir}/${page})
  list(APPEND man_pages ${page_gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian wants the changelog compressed to the byte: no name or time in the gzip header.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${packaging_dir}/changelog > ${changelog_gz}
  DEPENDS ${packaging_dir}/changelog)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidparse)
set(CPACK_PACKAGE_VERSION ${VIDPARSE_VERSION})
set(CPACK_PACKAGE_CONTACT "vidparse developers <dev@vidparse.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns short-video share links into watermark-free videos")
set(CPACK_PACKAGE_DESCRIPTION
    "Paste the share link of a short video (Douyin, Kuaishou, Huoshan, Meipai,\nWeishi, NetEase Cloud Music, Momo, Xiaoying, Toutiao): vidparse shows its\ntitle, cover and a playable preview, and saves the video without the site's\nwatermark. It resolves links through a parse service of its own that runs\ninside the program. The package also holds vidparse-cli, the same for a\nterminal or a script, and vidparse-service, the parse service as a server\nof its own.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries, not from a hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Loaded at run time, so no binary names them: WebP covers and the user's download folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, xdg-user-dirs")
set(CPACK_STRIP_FILES ON)
include(CPack)
