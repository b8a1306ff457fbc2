# Where `cmake --install` and the Debian package put things (GNUInstallDirs): the programs in bin, the
# driver and libzubpro in a private folder of Debian's multiarch library folder
# (lib/x86_64-linux-gnu/kesmzn), as no other program links them and ldconfig need not know them.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(KESMZN_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/kesmzn)
else()
  set(KESMZN_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kesmzn)
endif()
# The installed programs reach that folder from their own (RUNPATH $ORIGIN/..., the tool's driver
# lookup): the installed tree can move as a whole.
file(RELATIVE_PATH KESMZN_PRIVATE_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KESMZN_PRIVATE_LIBDIR})

# Everything `cmake --install` and the package take, built (scripts/package.sh builds this alone where
# the build folder is not built yet).
add_custom_target(kesmzn_installed)

# Installs SOURCE gzip'd (-9, no name or time stamp, as Debian wants manual pages and changelogs) as
# DESTINATION/NAME.gz; the compressed copy is made by every build, in build/gz/.
function(kesmzn_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/gz/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${compressed}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(kesmzn_gz_${target} ALL DEPENDS ${compressed})
  add_dependencies(kesmzn_installed kesmzn_gz_${target})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
